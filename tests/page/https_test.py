"""The page over HTTPS in a headless Chromium that trusts korvexd's local certificate authority
as a tablet would once it is told to: the authority is in the NSS database of the browser's own
HOME (certutil), and no certificate error is waved through. The page signs in, routes, shows
what the switch did, and its cookie is Secure; a plain http:// address lands on https://."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import wait_for  # noqa: E402

TOKEN = "room-9-secret-over-https"
CARDS = "return document.querySelectorAll('#outputs .card').length"


class HttpsPageTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="korvex-https-page-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        certs = os.path.join(self.folder, "certs")
        subprocess.run([os.path.join(harness.BUILD, "korvexd"), "--make-cert", certs,
                        "--cert-name", "localhost"], check=True, capture_output=True, timeout=30)
        self.home = os.path.join(self.folder, "home")
        nssdb = os.path.join(self.home, ".pki", "nssdb")
        os.makedirs(nssdb)
        for command in (["-N", "--empty-password"],
                        ["-A", "-n", "korvex local CA", "-t", "C,,", "-i",
                         os.path.join(certs, "ca.pem")]):
            subprocess.run(["certutil", "-d", f"sql:{nssdb}"] + command, check=True,
                           capture_output=True, timeout=30)
        self.rig = harness.Rig(token=TOKEN, options=[
            "--tls-cert", os.path.join(certs, "korvexd.pem"),
            "--tls-key", os.path.join(certs, "korvexd.key")])
        # The rig's own readiness check asks over plain HTTP: here it is told where to go.
        self.rig.service.state = lambda: {"connected": True}
        self.rig.__enter__()
        self.addCleanup(self.rig.close)
        self.driver = harness.chromium(home=self.home)
        self.addCleanup(self.driver.quit)
        self.url = f"https://localhost:{self.rig.service.port}/"

    def test_the_page_works_over_https_with_the_authority_trusted(self):
        self.driver.get(self.url)
        wait_for("the prompt", lambda: self.driver.find_element(By.ID, "login").is_displayed())
        self.assertTrue(self.driver.execute_script("return window.isSecureContext"))
        field = self.driver.find_element(By.ID, "token")
        field.send_keys(TOKEN)
        self.driver.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
        wait_for("the route buttons", lambda: self.driver.execute_script(CARDS) == 4)
        cookie = self.driver.get_cookie("korvex_token")
        self.assertTrue(cookie["secure"])
        self.assertTrue(cookie["httpOnly"])
        before = len(self.rig.sim.received())
        card = self.driver.find_elements(By.CSS_SELECTOR, "#outputs .card")[1]
        card.find_elements(By.CSS_SELECTOR, ".inputs button")[2].click()
        wait_for("input 3 on output 2", lambda: "Input 3" in self.driver.find_elements(
            By.CSS_SELECTOR, "#outputs .card")[1].find_element(By.CSS_SELECTOR, ".now").text)
        wait_for("the one command", lambda: self.rig.sim.received()[before:] == ["SW 01 02L"])
        self.driver.save_screenshot(os.path.join(
            os.environ.get("KORVEX_SCREENSHOTS", self.folder), "page-https.png"))

    def test_a_plain_address_lands_on_https(self):
        self.driver.get(f"http://localhost:{self.rig.service.port}/")
        wait_for("the page over https", lambda: self.driver.current_url == self.url)
        wait_for("the prompt", lambda: self.driver.find_element(By.ID, "login").is_displayed())


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
# The baseline of korvex-bench's command-line figure: what a script with pyserial does to route
# output 1 to input 3 ("SW 00 02L") and wait for the acknowledgement ("S0901L"), the frames
# decoded as korvexctl decodes them (only "S" and "L" delimit, other characters are skipped).
# Usage: route_pyserial.py PORT; status 0 on the acknowledgement, 1 otherwise.
import sys

import serial


def main():
    port = serial.Serial(sys.argv[1], 115200, bytesize=8, parity="N", stopbits=1,
                         timeout=8, exclusive=True)
    port.reset_input_buffer()
    port.write(b"SW 00 02L")
    frame = None
    while True:
        data = port.read(max(1, port.in_waiting))
        if not data:
            return 1
        for ch in data.decode("latin-1"):
            if ch == "S":
                frame = ""
            elif ch == "L" and frame is not None:
                if frame.startswith("09"):
                    return 0 if frame[2:4] == "01" else 1
                frame = None
            elif frame is not None and ch in "0123456789ABCDEFabcdef":
                frame += ch


if __name__ == "__main__":
    sys.exit(main())

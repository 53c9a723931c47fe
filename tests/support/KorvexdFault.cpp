// In a test, a fault of korvexd's end fails the test that started it.
#include <gtest/gtest.h>

#include "support/Korvexd.h"

void KorvexdFault(const std::string& fault) {
    ADD_FAILURE() << fault;
}

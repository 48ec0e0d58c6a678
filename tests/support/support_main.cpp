#include "support/fake_driver.h"

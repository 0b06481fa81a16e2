#include "val/val_dtype.h"

#include <gtest/gtest.h>

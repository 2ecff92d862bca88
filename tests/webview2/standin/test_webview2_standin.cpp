#include <gtest/gtest.h>
TEST(Standin, Builds) {}

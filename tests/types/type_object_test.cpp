#include <gtest/gtest.h>
#include <cstdio>
#include "cyclone_samples.h"
#include "rnr_test_types.h"
using namespace rnr::test::types;
TEST(Scratch, Print) {
  for (auto *d : {&Rnr_Test_Everything_desc, &Rnr_Test_Appendable_desc, &Rnr_Test_Mutable_desc, &Rnr_Test_NestedKey_desc}) {
    std::string m = MetastringOf(d);
    printf("----- %s\n%s", d->m_typename, m.c_str());
  }
}

// The cloud's address. The program the tests build beside the release one
// (norv-test-cloud) compiles this file with the fake service's address instead; nothing
// at run time can change it.
#include "manifest/identity.h"

namespace norv {

#ifdef NORV_TEST_CLOUD_URL
const std::string_view CLOUD_URL = NORV_TEST_CLOUD_URL;
#else
constexpr std::string_view BUILT_IN_CLOUD_URL = "https://app.norv.dev";
static_assert(BUILT_IN_CLOUD_URL.size() == 20);
const std::string_view CLOUD_URL = BUILT_IN_CLOUD_URL;
#endif

}  // namespace norv

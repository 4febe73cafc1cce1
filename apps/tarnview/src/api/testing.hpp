#pragma once
// Test hooks of the monitor client: failures that cannot be provoked from
// outside (a thread the system refuses, libcurl out of memory). Only tests
// include this header; the program never calls these.

namespace api::testing {

// Makes every later thread start fail as if the system refused it.
void refuse_threads(bool refuse);

enum class CurlFault {
  None,
  HeaderList,  // curl_slist_append returns null (out of memory)
  Poll,        // curl_multi_poll fails with CURLM_OUT_OF_MEMORY
};

// Makes every later request meet `fault` (None ends it).
void inject_curl_fault(CurlFault fault);

}  // namespace api::testing

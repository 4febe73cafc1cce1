#pragma once
// Test hooks of the monitor client: failures that cannot be provoked from
// outside (a thread the system refuses, libcurl out of memory) and the count
// of running workers. Only tests include this header; the program never
// calls these.
#include <cstddef>

namespace api::testing {

// Makes every later thread start fail as if the system refused it.
void refuse_threads(bool refuse);

// Workers of the operations, logins and copies into the mount that have
// started and not yet ended (an ended one has dropped its event sender).
std::size_t workers_running();

enum class CurlFault {
  None,
  HeaderList,  // curl_slist_append returns null (out of memory)
  Poll,        // curl_multi_poll fails with CURLM_OUT_OF_MEMORY
};

// Makes every later request meet `fault` (None ends it).
void inject_curl_fault(CurlFault fault);

}  // namespace api::testing

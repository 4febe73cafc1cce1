#pragma once
// The client's names for the project's UTF-8 check (tarn/utf8.hpp).
#include <tarn/utf8.hpp>

namespace state::types::utf8 {

using tarn::utf8::fitting;
using tarn::utf8::Lead;
using tarn::utf8::lead;

}  // namespace state::types::utf8

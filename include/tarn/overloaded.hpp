#pragma once
// One visitor from several lambdas, for std::visit over a variant whose
// alternatives each need their own code.
namespace tarn {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace tarn

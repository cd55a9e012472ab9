// One visitor for std::visit out of several lambdas, one per alternative.
#pragma once

namespace zarvent::base {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace zarvent::base

#pragma once

// FFTW's buffers and plans, owned by std::unique_ptr with FFTW's own free
// and destroy functions, so that none outlives its owner or is freed twice.

#include <fftw3.h>

#include <memory>
#include <type_traits>

namespace cw::listen {

struct FftwFree {
  void operator()(void* buffer) const { fftwf_free(buffer); }
};
struct FftwPlanDestroy {
  void operator()(fftwf_plan plan) const { fftwf_destroy_plan(plan); }
};

using FftwComplexBuffer = std::unique_ptr<fftwf_complex[], FftwFree>;
using FftwRealBuffer = std::unique_ptr<float[], FftwFree>;
using FftwPlan = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, FftwPlanDestroy>;

}  // namespace cw::listen

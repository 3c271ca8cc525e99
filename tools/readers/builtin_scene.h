// SPDX-License-Identifier: Apache-2.0
// The built-in test frame: a 1920x1080 scene with colour patches, gradients and fine detail,
// generated in code so that the command runs with no input file.
#ifndef TARVO_HOST_BUILTIN_SCENE_H
#define TARVO_HOST_BUILTIN_SCENE_H

#include "image.h"

namespace tarvo_host {

constexpr uint32_t kBuiltinWidth = 1920;
constexpr uint32_t kBuiltinHeight = 1080;

// The scene as an RGB picture (deterministic: the same bytes on every run and machine).
RgbImage builtin_scene();

// The scene mosaiced into BGGR: the frame the command delivers by default.
Mosaic builtin_frame();

}  // namespace tarvo_host

#endif  // TARVO_HOST_BUILTIN_SCENE_H

// SPDX-License-Identifier: Apache-2.0
// _tarvo: the extension module under the tarvo package. It wraps the whole-frame converter of
// tarvo_convert.h and the host tool's readers and mosaicing. The Python layer (tarvo/__init__.py)
// names and checks the arguments and turns statuses into exceptions; this layer checks again
// everything that memory safety depends on, so a wrong call can raise but never write outside
// an array.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image.h"
#include "input_readers.h"
#include "mosaic.h"
#include "tarvo_convert.h"
#include "tarvo_status.h"
#include "tarvo_version.h"

namespace py = pybind11;

namespace {

constexpr size_t kWhiteBalanceBytes = 3 * sizeof(tarvo_white_balance_t);
constexpr size_t kGammaBytes = 3 * 256;

bool is_u8(const py::array& a) { return a.dtype().kind() == 'u' && a.dtype().itemsize() == 1; }

// One converter and the runs in flight on it. Every member is touched with the GIL held; the
// GIL is released only around tarvo_converter_run.
class Converter {
 public:
  Converter(tarvo_converter_t* c, uint32_t in_width, uint32_t in_height)
      : converter_(c),
        in_width_(in_width),
        in_height_(in_height),
        out_size_(tarvo_converter_output_size(c)) {}

  size_t output_size() const { return out_size_; }
  bool closed() const { return converter_ == nullptr; }

  // Returns the converter's status. The checks here are the ones a memory access depends on;
  // the Python layer has already reported friendlier messages for the same faults.
  int32_t run(const py::array& bayer, uint32_t rotation, py::array& out) {
    if (closed()) throw py::value_error("the converter is closed");
    if (!is_u8(bayer) || bayer.ndim() != 2 || bayer.shape(0) != in_height_ ||
        bayer.shape(1) != in_width_ || bayer.strides(1) != 1 || bayer.strides(0) < in_width_) {
      throw py::value_error("bayer must be a uint8 array of the converter's input shape");
    }
    check_out(out);
    const uint8_t* src = static_cast<const uint8_t*>(bayer.data());
    const size_t stride = static_cast<size_t>(bayer.strides(0));
    return run_locked(out, [&](uint8_t* dst) {
      return tarvo_converter_run(converter_.get(), src, stride, rotation, dst, out_size_);
    });
  }

  // A native uint16 mosaic of `bits` bits (9 to 16), reduced to 8 bits by the converter's
  // threads as they read it: (status, sentence), the sentence "" on success.
  py::tuple run_deep(const py::array& deep, uint32_t bits, uint32_t rotation, py::array& out) {
    if (closed()) throw py::value_error("the converter is closed");
    if (!py::array_t<uint16_t>::check_(deep) || deep.ndim() != 2 || deep.shape(0) != in_height_ ||
        deep.shape(1) != in_width_ || deep.strides(1) != 2 || deep.strides(0) < 2 * in_width_) {
      throw py::value_error("deep must be a native uint16 array of the converter's input shape");
    }
    check_out(out);
    const tarvo_deep_frame_t frame{deep.data(), static_cast<size_t>(deep.strides(0)), bits};
    const int32_t status = run_locked(out, [&](uint8_t* dst) {
      return tarvo_converter_run_deep(converter_.get(), &frame, rotation, dst, out_size_);
    });
    char text[512] = "";
    if (status != TARVO_STATUS_OK) {
      tarvo_converter_explain_deep_run(converter_.get(), &frame, rotation,
                                       static_cast<const uint8_t*>(out.data()), out_size_, text,
                                       sizeof text);
    }
    return py::make_tuple(status, std::string(text));
  }

  // False while another thread runs a frame on it.
  bool close() {
    if (runs_ > 0) return false;
    converter_.reset();
    return true;
  }

 private:
  void check_out(const py::array& out) const {
    if (!is_u8(out) || !out.writeable() || static_cast<size_t>(out.nbytes()) != out_size_ ||
        !(out.flags() & py::array::c_style)) {
      throw py::value_error("out must be a writeable C-contiguous uint8 array of the output size");
    }
  }

  // One run into `out` with the GIL released. close() refuses while a run is in flight, so
  // the converter outlives the call.
  template <class Run>
  int32_t run_locked(py::array& out, Run run) {
    uint8_t* dst = static_cast<uint8_t*>(out.mutable_data());
    ++runs_;
    int32_t status;
    {
      py::gil_scoped_release unlocked;
      status = run(dst);
    }
    --runs_;
    return status;
  }

  struct Destroy {
    void operator()(tarvo_converter_t* c) const { tarvo_converter_destroy(c); }
  };
  std::unique_ptr<tarvo_converter_t, Destroy> converter_;
  py::ssize_t in_width_, in_height_;
  size_t out_size_;
  int runs_ = 0;
};

// The sizes and formats of a converter's configuration; the rest left at its defaults.
tarvo_converter_config_t sizes_config(uint32_t in_width, uint32_t in_height, int32_t in_format,
                                      uint32_t out_width, uint32_t out_height, int32_t out_format) {
  tarvo_converter_config_t config{};
  config.in_width = in_width;
  config.in_height = in_height;
  config.in_format = static_cast<tarvo_format_t>(in_format);
  config.out_width = out_width;
  config.out_height = out_height;
  config.out_format = static_cast<tarvo_format_t>(out_format);
  return config;
}

// The library's sentence on why a converter of these sizes and formats is refused ("" when it
// would be accepted): (status, text). The binding keeps no size rule of its own.
py::tuple explain(uint32_t in_width, uint32_t in_height, int32_t in_format, uint32_t out_width,
                  uint32_t out_height, int32_t out_format) {
  const tarvo_converter_config_t config =
      sizes_config(in_width, in_height, in_format, out_width, out_height, out_format);
  char text[512];
  const int32_t status = tarvo_converter_explain(&config, text, sizeof text);
  return py::make_tuple(status, std::string(text));
}

// The intermediate frame that the fixed factors give for one orientation: (status, w, h).
py::tuple intermediate_size(uint32_t in_width, uint32_t in_height, uint32_t out_width,
                            uint32_t out_height) {
  uint32_t w = 0, h = 0;
  const int32_t status =
      tarvo_intermediate_size(in_width, in_height, out_width, out_height, &w, &h);
  return py::make_tuple(status, w, h);
}

// (status, converter or None).
py::tuple create(uint32_t in_width, uint32_t in_height, int32_t in_format, uint32_t out_width,
                 uint32_t out_height, int32_t out_format, const py::object& white_balance,
                 const py::object& gamma, uint32_t threads) {
  std::string wb, gm;
  tarvo_converter_config_t config =
      sizes_config(in_width, in_height, in_format, out_width, out_height, out_format);
  config.num_threads = threads;
  if (!white_balance.is_none()) {
    wb = white_balance.cast<std::string>();
    if (wb.size() != kWhiteBalanceBytes) throw py::value_error("white balance: 12 bytes");
    static_assert(sizeof(tarvo_white_balance_t) == 4, "four bytes per colour");
    config.white_balance = reinterpret_cast<const tarvo_white_balance_t*>(wb.data());
  }
  if (!gamma.is_none()) {
    gm = gamma.cast<std::string>();
    if (gm.size() != kGammaBytes) throw py::value_error("gamma: 768 bytes");
    config.gamma = reinterpret_cast<const uint8_t*>(gm.data());
  }
  tarvo_converter_t* c = nullptr;
  int32_t status;
  {
    // Creation starts the converter's threads and allocates its frame buffers.
    py::gil_scoped_release unlocked;
    status = tarvo_converter_create(&config, &c);
  }
  if (status != TARVO_STATUS_OK) return py::make_tuple(status, py::none());
  return py::make_tuple(status, Converter(c, in_width, in_height));
}

// A NumPy array that owns `samples` without copying them.
py::array_t<uint8_t> adopt(std::vector<uint8_t>&& samples, uint32_t width, uint32_t height) {
  auto* owned = new std::vector<uint8_t>(std::move(samples));
  py::capsule free_samples(owned, [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); });
  return py::array_t<uint8_t>({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)},
                              owned->data(), free_samples);
}

py::array_t<uint8_t> mosaic(const py::array& rgb, int32_t order) {
  if (!is_u8(rgb) || rgb.ndim() != 3 || rgb.shape(2) != 3 || !(rgb.flags() & py::array::c_style)) {
    throw py::value_error("rgb must be a C-contiguous (h, w, 3) uint8 array");
  }
  if (tarvo_host::bayer_channel(static_cast<tarvo_format_t>(order), 0, 0) < 0) {
    throw py::value_error("not a Bayer order");
  }
  tarvo_host::RgbImage image;
  image.width = static_cast<uint32_t>(rgb.shape(1));
  image.height = static_cast<uint32_t>(rgb.shape(0));
  if ((image.width | image.height) & 1u) throw py::value_error("odd image size");
  const auto* p = static_cast<const uint8_t*>(rgb.data());
  image.rgb.assign(p, p + rgb.nbytes());
  tarvo_host::Mosaic m = tarvo_host::mosaic_rgb(image, static_cast<tarvo_format_t>(order));
  return adopt(std::move(m.samples), m.width, m.height);
}

// The readers speak to a command line; a Python caller knows the same switches as arguments.
std::string python_words(std::string text) {
  static const std::pair<const char*, const char*> kWords[] = {
      {"--input-kind builtin takes no --input", "kind='builtin' takes no path"},
      {"--input-kind camera|dump|npy|pgm|png|ppm",
       "kind='camera', 'dump', 'npy', 'pgm', 'png' or 'ppm'"},
      {"--input-kind", "kind"},
      {"--input FILE", "a path"},
      {"--packing mipi", "packing='mipi'"},
      {"--packing", "packing"},
      {"--picture-as-sensor", "picture_as_sensor=True"},
      {"--size WxH", "size=(width, height)"},
      {"--size", "size"},
      {"--format", "order"},
      {"--bits", "bits"},
      {"--stride", "stride"}};
  for (const auto& w : kWords) {
    const size_t n = std::strlen(w.first);
    for (size_t at = text.find(w.first); at != std::string::npos;
         at = text.find(w.first, at + std::strlen(w.second))) {
      text.replace(at, n, w.second);
    }
  }
  return text;
}

// (mosaic, order, info dict). Raises ValueError with the reader's sentence on bad input.
py::tuple load_mosaic(const py::object& path, const std::string& kind, const py::object& size,
                      const py::object& order, const py::object& bits, const py::object& stride,
                      const std::string& packing, bool picture_as_sensor) {
  tarvo_host::InputRequest req;
  if (!path.is_none()) req.path = path.cast<std::string>();
  if (!kind.empty() && !tarvo_host::parse_input_kind(kind, req.kind)) {
    throw py::value_error(
        "kind must be 'builtin', 'camera', 'dump', 'npy', 'pgm', 'png' or 'ppm', not '" + kind +
        "'");
  }
  if (!size.is_none()) {
    auto wh = size.cast<std::pair<uint32_t, uint32_t>>();
    req.has_size = true;
    req.width = wh.first;
    req.height = wh.second;
  }
  if (!order.is_none()) {
    req.has_order = true;
    req.order = static_cast<tarvo_format_t>(order.cast<int32_t>());
  }
  if (!bits.is_none()) {
    req.has_bits = true;
    req.bits = bits.cast<uint32_t>();
  }
  if (!stride.is_none()) {
    req.has_stride = true;
    req.stride = stride.cast<uint64_t>();
  }
  if (!packing.empty()) {
    if (!tarvo_host::parse_dump_packing(packing, req.packing)) {
      throw py::value_error("packing must be 'container' or 'mipi', not '" + packing + "'");
    }
    req.has_packing = true;
  }
  req.picture_as_sensor = picture_as_sensor;
  tarvo_host::Mosaic m;
  tarvo_host::InputInfo info;
  std::string err;
  bool ok;
  {
    py::gil_scoped_release unlocked;
    ok = tarvo_host::read_input(req, m, info, err);
  }
  if (!ok) throw py::value_error(python_words(err));
  py::dict d;
  d["kind"] = tarvo_host::input_kind_name(info.kind);
  d["source"] = info.source;
  d["file_size"] = py::make_tuple(info.file_width, info.file_height);
  d["bits"] = info.bits;
  d["note"] = info.note;
  d["picture_to_sensor"] = info.picture_to_sensor;
  const int32_t found = static_cast<int32_t>(m.order);
  const uint32_t w = m.width, h = m.height;
  return py::make_tuple(adopt(std::move(m.samples), w, h), found, d);
}

// The file libtarvo was loaded from, so that tests can reach the same C entry points.
std::string library_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&tarvo_converter_create), &info) == 0 ||
      info.dli_fname == nullptr) {
    return "";
  }
  return info.dli_fname;
}

}  // namespace

PYBIND11_MODULE(_tarvo, m) {
  m.doc() = "Extension module of the tarvo package; use the functions of tarvo itself.";

  py::class_<Converter>(m, "_Converter")
      .def("run", &Converter::run, py::arg("bayer").noconvert(), py::arg("rotation"),
           py::arg("out").noconvert())
      .def("run_deep", &Converter::run_deep, py::arg("deep").noconvert(), py::arg("bits"),
           py::arg("rotation"), py::arg("out").noconvert())
      .def("close", &Converter::close)
      .def_property_readonly("output_size", &Converter::output_size)
      .def_property_readonly("closed", &Converter::closed);

  m.def("create", &create);
  m.def("explain", &explain);
  m.def("intermediate_size", &intermediate_size);
  m.def("mosaic", &mosaic, py::arg("rgb").noconvert(), py::arg("order"));
  m.def("load_mosaic", &load_mosaic);
  m.def("status_text", &tarvo_status_text);
  m.def("library_path", &library_path);
  m.attr("version") = TARVO_VERSION_STRING;
  m.attr("camera_raw_supported") = tarvo_host::camera_raw_supported();

  m.attr("FORMAT_BAYER_BGGR") = static_cast<int>(TARVO_FORMAT_BAYER_BGGR);
  m.attr("FORMAT_BAYER_RGGB") = static_cast<int>(TARVO_FORMAT_BAYER_RGGB);
  m.attr("FORMAT_BAYER_GRBG") = static_cast<int>(TARVO_FORMAT_BAYER_GRBG);
  m.attr("FORMAT_BAYER_GBRG") = static_cast<int>(TARVO_FORMAT_BAYER_GBRG);
  m.attr("FORMAT_RGB8_PLANAR") = static_cast<int>(TARVO_FORMAT_RGB8_PLANAR);
  m.attr("FORMAT_RGB888") = static_cast<int>(TARVO_FORMAT_RGB888);

  py::dict statuses;
  statuses["OK"] = static_cast<int>(TARVO_STATUS_OK);
  statuses["BAD_SIZE"] = static_cast<int>(TARVO_STATUS_BAD_SIZE);
  statuses["UNSUPPORTED_INPUT_FORMAT"] = static_cast<int>(TARVO_STATUS_UNSUPPORTED_INPUT_FORMAT);
  statuses["UNSUPPORTED_OUTPUT_FORMAT"] = static_cast<int>(TARVO_STATUS_UNSUPPORTED_OUTPUT_FORMAT);
  statuses["UNREACHABLE_SIZE"] = static_cast<int>(TARVO_STATUS_UNREACHABLE_SIZE);
  statuses["SIZE_OVERFLOW"] = static_cast<int>(TARVO_STATUS_SIZE_OVERFLOW);
  statuses["OUT_OF_MEMORY"] = static_cast<int>(TARVO_STATUS_OUT_OF_MEMORY);
  statuses["ROTATION_NOT_QUARTER_TURN"] = static_cast<int>(TARVO_STATUS_ROTATION_NOT_QUARTER_TURN);
  statuses["STAGE_FAILED"] = static_cast<int>(TARVO_STATUS_STAGE_FAILED);
  statuses["BUSY"] = static_cast<int>(TARVO_STATUS_BUSY);
  statuses["BAD_ARGUMENT"] = static_cast<int>(TARVO_STATUS_BAD_ARGUMENT);
  m.attr("STATUS") = statuses;
}

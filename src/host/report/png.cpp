#include "host/report/png.h"

#include <dlfcn.h>

#include <cmath>

namespace mirrox::host {

namespace {

// The C interfaces as their libraries export them, with opaque handles.
struct GError {
  uint32_t domain;
  int code;
  char* message;
};
struct RsvgRectangle {
  double x, y, width, height;
};
constexpr int kCairoArgb32 = 0;
constexpr int kCairoSuccess = 0;
using CairoWrite = int (*)(void* closure, const unsigned char* data, unsigned int length);

struct Renderer {
  void* (*newFromData)(const uint8_t*, size_t, GError**) = nullptr;
  int (*intrinsicSize)(void*, double*, double*) = nullptr;
  int (*renderDocument)(void*, void*, const RsvgRectangle*, GError**) = nullptr;
  void (*unref)(void*) = nullptr;
  void (*errorFree)(GError*) = nullptr;
  void* (*surfaceCreate)(int, int, int) = nullptr;
  void* (*create)(void*) = nullptr;
  int (*writePng)(void*, CairoWrite, void*) = nullptr;
  void (*destroy)(void*) = nullptr;
  void (*surfaceDestroy)(void*) = nullptr;
  std::string missing;  // what could not be loaded; empty once all is there

  Renderer() {
    void* rsvg = ::dlopen("librsvg-2.so.2", RTLD_NOW | RTLD_LOCAL);
    void* cairo = ::dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
    void* gobject = ::dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    void* glib = ::dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!rsvg || !cairo || !gobject || !glib) {
      missing = "librsvg-2.so.2 and libcairo.so.2 (Debian: librsvg2-2)";
      return;
    }
    const bool bound = Bind(rsvg, "rsvg_handle_new_from_data", newFromData) &&
                       Bind(rsvg, "rsvg_handle_get_intrinsic_size_in_pixels", intrinsicSize) &&
                       Bind(rsvg, "rsvg_handle_render_document", renderDocument) &&
                       Bind(gobject, "g_object_unref", unref) &&
                       Bind(glib, "g_error_free", errorFree) &&
                       Bind(cairo, "cairo_image_surface_create", surfaceCreate) &&
                       Bind(cairo, "cairo_create", create) &&
                       Bind(cairo, "cairo_surface_write_to_png_stream", writePng) &&
                       Bind(cairo, "cairo_destroy", destroy) &&
                       Bind(cairo, "cairo_surface_destroy", surfaceDestroy);
    if (!bound) missing = "a librsvg of version 2.52 or later";
  }

  template <typename Function>
  bool Bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
  }

  Failure Failed(const char* what, GError* error) const {
    std::string reason =
        std::string(what) + (error && error->message ? ": " + std::string(error->message) : "");
    if (error) errorFree(error);
    return Failure{reason};
  }
};

const Renderer& TheRenderer() {
  static const Renderer renderer;
  return renderer;
}

int Gather(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return kCairoSuccess;
}

}  // namespace

Result<> PngRendererReady() {
  const Renderer& r = TheRenderer();
  if (!r.missing.empty()) return Failure{"a PNG needs " + r.missing};
  return {};
}

Result<std::vector<uint8_t>> PngOfSvg(const std::string& svg) {
  if (Result<> ready = PngRendererReady(); !ready) return ready.Failed();
  const Renderer& r = TheRenderer();
  GError* error = nullptr;
  void* handle = r.newFromData(reinterpret_cast<const uint8_t*>(svg.data()), svg.size(), &error);
  if (!handle) return r.Failed("the SVG was not read", error);
  double width = 0, height = 0;
  if (!r.intrinsicSize(handle, &width, &height) || width < 1 || height < 1) {
    r.unref(handle);
    return Failure{"the SVG has no size in pixels"};
  }
  void* surface = r.surfaceCreate(kCairoArgb32, static_cast<int>(std::ceil(width)),
                                  static_cast<int>(std::ceil(height)));
  void* context = r.create(surface);
  const RsvgRectangle viewport{0, 0, width, height};
  std::vector<uint8_t> png;
  Result<std::vector<uint8_t>> result = Failure{"the PNG was not drawn"};
  if (!r.renderDocument(handle, context, &viewport, &error)) {
    result = r.Failed("the SVG was not drawn", error);
  } else if (r.writePng(surface, Gather, &png) == kCairoSuccess) {
    result = std::move(png);
  }
  r.destroy(context);
  r.surfaceDestroy(surface);
  r.unref(handle);
  return result;
}

}  // namespace mirrox::host

// The shim entries the component calls, as one table that a test can swap
// for a fake of its own (the success paths cannot run on the stub).
//
// Swapping is for tests only: `ScopedShim` must not be built while another
// thread calls into the component.
#pragma once

namespace halyn_vision {

struct ShimTable {
  int (*is_available)();
  int (*ocr)(const char* path, const char* config_json, char** out_json, char** out_error);
  void (*free_string)(char* text);
};

// The table in use: the linked shim's entries unless a test swapped it.
const ShimTable& shim();

// Puts `table` in place for its scope, then the previous one back.
class ScopedShim {
 public:
  explicit ScopedShim(const ShimTable& table);
  ~ScopedShim();
  ScopedShim(const ScopedShim&) = delete;
  ScopedShim& operator=(const ScopedShim&) = delete;

 private:
  ShimTable previous_;
};

}  // namespace halyn_vision

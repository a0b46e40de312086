/* The C interface of the platform's text-recognition shim. On macOS a shim
 * over the Vision framework answers it; every other build links the stub of
 * this component, which reports the framework unavailable.
 *
 * Texts are UTF-8 and NUL-terminated. Every text the shim hands back through
 * an out parameter is owned by the caller and released with
 * halyn_vision_free_string. */
#ifndef HALYN_VISION_SHIM_H
#define HALYN_VISION_SHIM_H

#ifdef __cplusplus
extern "C" {
#endif

/* What halyn_vision_ocr answers. */
enum {
  HALYN_VISION_OK = 0,
  /* The framework cannot be used here; *out_error says why. */
  HALYN_VISION_UNAVAILABLE = 1,
  /* The request failed; *out_error says how. */
  HALYN_VISION_FAILED = 2
};

/* Non-zero when the framework can be used on this machine. */
int halyn_vision_is_available(void);

/* Recognises the text in the image file `path` with the settings of
 * `config_json` ({"fast_path","languages","language_correction",
 * "minimum_text_height"}). On HALYN_VISION_OK, *out_json is a JSON array of
 * {"text","confidence","x","y","w","h"}; otherwise *out_error is set. */
int halyn_vision_ocr(const char* path, const char* config_json, char** out_json, char** out_error);

void halyn_vision_free_string(char* text);

#ifdef __cplusplus
}
#endif

#endif

// Which sanitizer checks this build, for the few places that must step aside
// for one: pools that would hide a use after free from AddressSanitizer, and
// tests whose limits the sanitizers' shadow memory cannot live within.
//
// HALYN_ADDRESS_SANITIZER and HALYN_THREAD_SANITIZER are 1 or 0. g++ says so
// by __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang only through
// __has_feature; test the macros of this header, never those.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define HALYN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALYN_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef HALYN_ADDRESS_SANITIZER
#define HALYN_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__)
#define HALYN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HALYN_THREAD_SANITIZER 1
#endif
#endif
#ifndef HALYN_THREAD_SANITIZER
#define HALYN_THREAD_SANITIZER 0
#endif

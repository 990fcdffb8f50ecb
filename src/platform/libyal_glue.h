// What the wrappers of the libyal libraries (libewf, libvhdi) share. Each library has the same
// calls under its own prefix; a wrapper names them once in a struct of its own:
//
//   struct tagVhdiCalls {
//     using Handle = libvhdi_file_t;
//     using Error = libvhdi_error_t;
//     static constexpr auto ErrorSprint = libvhdi_error_sprint;
//     static constexpr auto ErrorFree = libvhdi_error_free;
//     static constexpr auto Close = libvhdi_file_close;
//     static constexpr auto Free = libvhdi_file_free;
//   };
//
// and calls LibraryErrorText<tagVhdiCalls>(error), and so on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The text of a library's error (freed here), without its closing full
// stop or line break; "unknown error" when there is none.
template <class Calls>
std::string LibraryErrorText(typename Calls::Error*& error) {
  char text[512] = "unknown error";
  if (error) {
    Calls::ErrorSprint(error, text, sizeof text);
    Calls::ErrorFree(&error);
  }
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '.')) s.pop_back();
  return s;
}

// Frees an error nobody reads (null is left alone).
template <class Calls>
void DropLibraryError(typename Calls::Error*& error) {
  if (error) Calls::ErrorFree(&error);
}

// Closes and frees a handle, whatever either call says; null is left alone
// and the handle is null afterwards.
template <class Calls>
void CloseLibraryHandle(typename Calls::Handle*& handle) {
  if (!handle) return;
  typename Calls::Error* ignored = nullptr;
  Calls::Close(handle, &ignored);
  DropLibraryError<Calls>(ignored);
  Calls::Free(&handle, &ignored);
  DropLibraryError<Calls>(ignored);
  handle = nullptr;
}

// A name the handle stores (a parent's, a backing file's), read through the
// library's pair of calls for its UTF-8 size and its text. 1 with the name
// ("" when the handle stores none), 0 with error set when a call fails.
template <class Handle, class Error>
uint8_t ReadLibraryName(Handle* handle, int (*getSize)(Handle*, size_t*, Error**),
                        int (*getName)(Handle*, uint8_t*, size_t, Error**), std::string& name,
                        Error*& error) {
  name.clear();
  size_t size = 0;
  const int has = getSize(handle, &size, &error);
  if (has == -1) return 0;
  if (has == 0 || size <= 1) return 1;
  std::vector<uint8_t> text(size + 1, 0);
  if (getName(handle, text.data(), size, &error) != 1) return 0;
  name = reinterpret_cast<const char*>(text.data());
  return 1;
}

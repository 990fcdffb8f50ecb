// MD5, SHA-1 and SHA-256 of one stream of bytes at once, through OpenSSL's
// EVP interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

class CFileHashes {
 public:
  CFileHashes() = default;
  ~CFileHashes() { CleanUp(); }
  CFileHashes(const CFileHashes&) = delete;
  CFileHashes& operator=(const CFileHashes&) = delete;

  // Starts the three digests afresh; 0 when OpenSSL cannot.
  uint8_t Create();
  uint8_t Update(const void* data, size_t length);
  // Ends the digests; the hex texts are then Md5, Sha1, Sha256 (lower case).
  uint8_t Finish();
  void CleanUp();

  std::string Md5, Sha1, Sha256;

 private:
  evp_md_ctx_st* Contexts[3] = {};
};

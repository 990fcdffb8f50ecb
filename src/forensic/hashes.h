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
  [[nodiscard]] uint8_t Create();
  // 0 when a digest could not take the bytes: the hashes are then of part
  // of the data and must not be given for it.
  [[nodiscard]] uint8_t Update(const void* data, size_t length);
  // Ends the digests; the hex texts are then Md5, Sha1, Sha256 (lower case).
  [[nodiscard]] uint8_t Finish();
  void CleanUp();

  std::string Md5, Sha1, Sha256;

 private:
  evp_md_ctx_st* Contexts[3] = {};
};

// Tests: the next `updates` calls of Update succeed and every later one
// fails, until HashesFailUpdatesAfter(~0u) (the start state) or the reset of
// a run.
void HashesFailUpdatesAfter(uint32_t updates);

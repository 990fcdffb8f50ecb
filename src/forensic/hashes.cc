/*
 * Runs one stream of bytes through three OpenSSL digests side by side and leaves their hex texts.
 * Create comes first, then Update for each piece of data, then Finish, which frees the contexts,
 * so another stream needs Create again. Slot i of the contexts, the digest kinds and the result
 * texts belong together, so their orders must match.
 */
#include "forensic/hashes.h"

#include <openssl/evp.h>

#include "util/run_state.h"

namespace {

uint32_t g_updatesBeforeFailing = ~0u;  // ~0u: never
const CRunStateReset kResetHashes([] { g_updatesBeforeFailing = ~0u; });

std::string Hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

}  // namespace

uint8_t CFileHashes::Create() {
  CleanUp();
  const EVP_MD* kinds[3] = {EVP_md5(), EVP_sha1(), EVP_sha256()};
  for (int i = 0; i < 3; ++i) {
    Contexts[i] = EVP_MD_CTX_new();
    if (!Contexts[i] || EVP_DigestInit_ex(Contexts[i], kinds[i], nullptr) != 1) {
      CleanUp();
      return 0;
    }
  }
  return 1;
}

void HashesFailUpdatesAfter(uint32_t updates) {
  g_updatesBeforeFailing = updates;
}

uint8_t CFileHashes::Update(const void* data, size_t length) {
  if (g_updatesBeforeFailing != ~0u) {
    // The count stays at 0 once used up: a count of 2 lets two calls through, and the third and
    // later ones return 0.
    if (g_updatesBeforeFailing == 0) return 0;
    --g_updatesBeforeFailing;
  }
  if (length == 0) return 1;
  for (evp_md_ctx_st* c : Contexts)
    if (!c || EVP_DigestUpdate(c, data, length) != 1) return 0;
  return 1;
}

uint8_t CFileHashes::Finish() {
  std::string* out[3] = {&Md5, &Sha1, &Sha256};
  uint8_t ok = 1;
  for (int i = 0; i < 3; ++i) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!Contexts[i] || EVP_DigestFinal_ex(Contexts[i], digest, &length) != 1) {
      out[i]->clear();
      ok = 0;
      continue;
    }
    *out[i] = Hex(digest, length);
  }
  // Freed after a failed digest too, and set to null so that CleanUp in the destructor frees
  // nothing twice.
  for (evp_md_ctx_st*& c : Contexts) {
    if (c) EVP_MD_CTX_free(c);
    c = nullptr;
  }
  return ok;
}

void CFileHashes::CleanUp() {
  for (evp_md_ctx_st*& c : Contexts) {
    if (c) EVP_MD_CTX_free(c);
    c = nullptr;
  }
}

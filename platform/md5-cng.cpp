// MD5 through the system's CNG.
#include "platform/win32.h"
// After windows.h, which it builds on.
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/platform.h"
#include "platform/test_hook.h"

namespace morvane::os {

struct Md5::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;

  void dropHash() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    hash = nullptr;
  }
  ~State() {
    dropHash();
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Md5::Md5() : state_(std::make_unique<State>()) {
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
    state_->algorithm = nullptr;
  }
}

Md5::~Md5() = default;

bool Md5::begin() {
  reach(TestPoint::md5);
  state_->dropHash();
  return state_->algorithm != nullptr &&
         BCRYPT_SUCCESS(
             BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

bool Md5::update(std::span<const std::byte> data) {
  while (!data.empty()) {
    const ULONG chunk =
        static_cast<ULONG>(std::min<std::size_t>(data.size(), std::numeric_limits<ULONG>::max()));
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(data.data()));
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, bytes, chunk, 0))) return false;
    data = data.subspan(chunk);
  }
  return true;
}

bool Md5::finish(Digest& digest) {
  const bool done = BCRYPT_SUCCESS(
      BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  state_->dropHash();
  return done;
}

}  // namespace morvane::os

/*
 * Each reservation counts its own bytes and `held` carries the process-wide sum: Grow raises both,
 * destruction and move assignment lower the sum.
 */
#include "http/body_budget.h"

#include <atomic>
#include <utility>

namespace http {
namespace {

std::atomic<size_t> held{0};

}  // namespace

BodyReservation::~BodyReservation() { held.fetch_sub(bytes_, std::memory_order_relaxed); }

// Zeroing the source keeps its destructor from giving the same bytes back twice.
BodyReservation::BodyReservation(BodyReservation&& other) noexcept
    : bytes_(std::exchange(other.bytes_, 0)) {}

BodyReservation& BodyReservation::operator=(BodyReservation&& other) noexcept {
  if (this != &other) {
    held.fetch_sub(bytes_, std::memory_order_relaxed);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool BodyReservation::Grow(size_t bytes, size_t limit) {
  size_t now = held.load(std::memory_order_relaxed);
  do {
    // Subtracting avoids overflow in now + bytes. A failed exchange reloads `now`, so the limit is
    // tested afresh.
    if (bytes > limit || now > limit - bytes) return false;
  } while (!held.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  bytes_ += bytes;
  return true;
}

size_t BodyReservation::HeldByProcess() { return held.load(std::memory_order_relaxed); }

}  // namespace http

// A handle on the core daemon's control device as the alert threads use it:
// one connection, its requests from several threads sent one at a time.
// The interface lets tests put a broker of their own behind the threads.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "device/device_connection.h"

namespace kestrel::vexlog {

class AlertDevice {
 public:
  virtual ~AlertDevice() = default;

  // One device control; with input_length 0 the input pointer travels as a
  // plain value. `returned` may be null. False when the device refused the
  // request or the connection broke.
  virtual bool Request(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
                       std::uint32_t output_size, std::uint32_t* returned) = 0;

  // Whether the connection still stands (a broken one needs a new handle).
  virtual bool Connected() const = 0;
};

// Opens a new handle; null when the device cannot be reached.
using DeviceOpener = std::function<std::unique_ptr<AlertDevice>()>;

// "\\.\Vexdrv" of the root in force.
std::unique_ptr<AlertDevice> OpenCoreDevice();

class CoreDevice final : public AlertDevice {
 public:
  bool Open();
  bool Request(std::uint32_t code, const void* input, std::uint32_t input_length, void* output,
               std::uint32_t output_size, std::uint32_t* returned) override;
  bool Connected() const override;

 private:
  mutable std::mutex lock_;
  device::DeviceConnection connection_;
};

}  // namespace kestrel::vexlog

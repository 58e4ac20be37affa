#pragma once

// The board's line: 9600 bit/s, 8N1, no handshake of any kind, binary.
// Each platform turns these into its own settings (LineSettingsPosix.h,
// LineSettingsWin32.h).
namespace LineSettings {

constexpr int kBitsPerSecond = 9600;
constexpr int kBitsPerByte = 10; // start, 8 data, stop
constexpr unsigned char kXonChar = 17;
constexpr unsigned char kXoffChar = 19;
constexpr int kInputQueueBytes = 1024;
constexpr int kOutputQueueBytes = 1024;

// A write gives up after this much time: per byte, plus once.
constexpr int kWriteTimeoutPerByteMs = 100;
constexpr int kWriteTimeoutConstantMs = 1000;

// The system's error number a write time-out is reported with.
extern const int kTimedOutError;

} // namespace LineSettings

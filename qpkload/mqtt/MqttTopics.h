// The station's topics under its prefix (docs/station.md, "Results to
// MQTT"): PREFIX/units (each unit's record, as the log holds it),
// PREFIX/lines/DEVICE (each line's state, retained) and PREFIX/status
// ("online" or "offline", retained; the last will says offline).
#pragma once

#include <cstdint>
#include <string>

constexpr int kMqttSchema = 1; // of the line states' payloads

// A device name as one topic level: every byte but A-Z a-z 0-9 . _ - as %XX
// ("/dev/ttyUSB0" is "%2Fdev%2FttyUSB0"), so that a path's slashes make no
// levels and a name can hold no wildcard.
std::string TopicLevel(const std::string& name);

// The retained payloads of PREFIX/lines/DEVICE.
std::string WaitingState(const std::string& device);
std::string LoadingState(const std::string& device, int percent);
std::string EndedState(const std::string& device, const char* outcome, int unit);
std::string UnavailableState(const std::string& device, const std::string& reason);

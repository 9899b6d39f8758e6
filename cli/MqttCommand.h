#pragma once

// The names `rv7350 mqtt` shares with its help.

namespace companion {

/// The environment variables that stand in for --user and --password-file.
constexpr char kMqttUserVariable[] = "RV7350_MQTT_USER";
constexpr char kMqttPasswordVariable[] = "RV7350_MQTT_PASSWORD";

} // namespace companion

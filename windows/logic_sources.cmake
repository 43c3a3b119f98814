# The parts of the Windows programs that need no Windows: compiled into both programs and, natively,
# into their tests. Paths are relative to this folder.
set(VORN_SERVICE_LOGIC_SOURCES
  common/text.cpp
  service/host.cpp
)
set(VORN_TRAY_LOGIC_SOURCES
  common/text.cpp
  tray/backend_path.cpp
  tray/command_line.cpp
  tray/elevation.cpp
  tray/firewall.cpp
  tray/health_probe.cpp
  tray/helper_model.cpp
  tray/lan_texts.cpp
  tray/log_tail.cpp
  tray/look.cpp
  tray/network.cpp
  tray/service_control.cpp
  tray/tray_startup.cpp
)

list(APPEND QR_CORE_SOURCES
  ${QR_DIR}/ftp_client.h
  ${QR_DIR}/ftp_client.cpp
  ${QR_DIR}/ftp_protocol.h
  ${QR_DIR}/ftp_protocol.cpp
  ${QR_DIR}/data_channel.h
  ${QR_DIR}/data_channel.cpp
  ${QR_DIR}/server_probe.h
  ${QR_DIR}/server_probe.cpp)

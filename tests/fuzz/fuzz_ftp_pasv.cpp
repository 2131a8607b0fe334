// PASV replies and address texts: never a port 0, never a crash.
#include "platform/ftp/ftp_protocol.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto port = ftp::parsePasvPort(text);
    if (port && *port == 0)
        abort();
    const ftp::HostPort hp = ftp::splitHostPort(QString::fromUtf8(text), 21);
    if (hp.ok && (hp.port == 0 || hp.host.isEmpty()))
        abort();
    (void)ftp::sentTraceText(text);
    return 0;
}

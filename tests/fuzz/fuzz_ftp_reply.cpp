// Control-connection bytes cut into replies: whatever arrives, in whatever pieces, the framer
// must keep its bounds and never hand out a malformed reply.
#include "platform/ftp/ftp_protocol.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses how the stream is cut into reads.
    const size_t step = data[0] % 17 + 1;
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    ftp::ReplyFramer framer;
    for (qsizetype i = 0; i < stream.size(); i += qsizetype(step)) {
        framer.feed(stream.sliced(i, qMin<qsizetype>(qsizetype(step), stream.size() - i)));
        while (framer.hasReply()) {
            const ftp::Reply r = framer.takeReply();
            qsizetype total = 0;
            if (r.code < 100 || r.code > 599 || r.lines.isEmpty())
                abort();
            for (const QByteArray& line : r.lines) {
                if (line.size() > ftp::MaxReplyLine || line.contains('\n') || line.contains('\0'))
                    abort();
                total += line.size();
            }
            if (total > ftp::MaxReplySize)
                abort();
            (void)ftp::parseSizeReply(r);
            (void)ftp::quotedDirectory(r.lastLine());
        }
    }
    if (framer.error() != ftp::ReplyFramer::Error::None && framer.errorText().isEmpty())
        abort();
    return 0;
}

// One frame of the realtime channel as the client decodes it, and the
// heartbeat the client would stamp with the frame's own times.
#include "fuzz/FuzzTargets.h"

#include "Account/Realtime/RealtimeEnvelope.h"
#include "Account/Realtime/RealtimePingMessage.h"
#include "Models/Json/JsonDecodingError.h"
#include "Models/Json/JsonObjectReader.h"

namespace corvantile::fuzz {

namespace {

// A ping goes out as the text of one frame: it must read back as the same
// ping under the same strict rules.
void checkPing(qint64 clientTime) {
    const QString text = RealtimePingMessage::at(clientTime).encoded();
    try {
        const JsonObjectReader reader = JsonObjectReader::parse(text.toUtf8());
        fuzzCheck(reader.string(QStringLiteral("type")) == QLatin1String("ping"),
                  "a ping reads back as a ping");
        fuzzCheck(reader.int64(QStringLiteral("client_time")) == clientTime,
                  "a ping keeps its exact time");
    } catch (const JsonDecodingError&) {
        fuzzCheck(false, "a ping reads back under the strict rules");
    }
}

}  // namespace

void realtimeFrames(const std::uint8_t* data, std::size_t size) {
    RealtimeEnvelope envelope;
    try {
        envelope = RealtimeEnvelope::decode(bytesOf(data, size));
    } catch (const JsonDecodingError&) {
        return;
    }
    (void)envelope.eventType();
    checkPing(envelope.serverTime);
    if (envelope.data && envelope.data->clientTime) checkPing(*envelope.data->clientTime);
}

}  // namespace corvantile::fuzz

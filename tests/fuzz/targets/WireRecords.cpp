// The server's answers and every wire record, through the strict JSON
// helpers: the bytes as a whole envelope of each record, and as each bare
// record (records nest, so any object may reach any reader).
#include "fuzz/FuzzTargets.h"

#include "Account/Auth/AuthCredentials.h"
#include "Account/Network/APIEnvelope.h"
#include "Account/Network/LatestVersionDTO.h"
#include "Account/Network/LoginResponseDTO.h"
#include "Account/Network/LogoutResponseDTO.h"
#include "Account/Network/UserBriefDTO.h"
#include "Models/Json/JsonDecodingError.h"
#include "Models/Json/JsonObjectReader.h"
#include "Models/Sync/BlobMetaDTO.h"
#include "Models/Sync/BlobUploadResponseDTO.h"
#include "Models/Sync/GroupPayloadDTO.h"
#include "Models/Sync/GroupRecordDTO.h"
#include "Models/Sync/ItemPayloadDTO.h"
#include "Models/Sync/ItemRecordDTO.h"
#include "Models/Sync/PullGroupsResponse.h"
#include "Models/Sync/PullItemsResponse.h"
#include "Models/Sync/PullSettingsResponse.h"
#include "Models/Sync/PushGroupsRequest.h"
#include "Models/Sync/PushGroupsResponse.h"
#include "Models/Sync/PushItemsRequest.h"
#include "Models/Sync/PushItemsResponse.h"
#include "Models/Sync/PushSettingChangeDTO.h"
#include "Models/Sync/PushSettingsRequest.h"
#include "Models/Sync/PushSettingsResponse.h"
#include "Models/Sync/SettingPayloadDTO.h"
#include "Models/Sync/SyncAckDTO.h"
#include "Models/Sync/SyncSessionEndResponse.h"
#include "Models/Sync/SyncSessionStartResponse.h"
#include "Models/ThumbnailBounds.h"

#include <QJsonObject>

#include <type_traits>

namespace corvantile::fuzz {

namespace {

// A record that also writes itself must read back what it wrote, and write
// that again unchanged: the client sends these forms and keeps them.
template <JsonDecodable T>
void checkRoundTrip(const T& record) {
    if constexpr (JsonEncodable<T>) {
        const QJsonObject written = record.toJson();
        try {
            const QJsonObject again = T::fromJson(QJsonValue(written)).toJson();
            fuzzCheck(again == written, "a record writes again what it read from its own form");
        } catch (const JsonDecodingError&) {
            fuzzCheck(false, "a record reads its own written form");
        }
    }
}

// A pulled record becomes a local item; its thumbnail, when one is kept, is
// a picture within the thumbnail bounds (another device's bytes are read for
// its header here).
template <JsonDecodable T>
void checkLocalItem(const T& record) {
    if constexpr (std::is_same_v<T, ItemRecordDTO>) {
        const ClipboardItem item = record.toLocalItem(QStringLiteral("fuzz-user"));
        fuzzCheck(!item.thumbnailData || ThumbnailBounds::holds(*item.thumbnailData),
                  "a pulled thumbnail is kept only within the thumbnail bounds");
    } else if constexpr (std::is_same_v<T, PullItemsResponse>) {
        for (const ItemRecordDTO& item : record.items) checkLocalItem(item);
    }
}

template <JsonDecodable T>
void decodeAs(const QJsonValue& value) {
    try {
        const T record = T::fromJson(value);
        checkRoundTrip(record);
        checkLocalItem(record);
    } catch (const JsonDecodingError&) {
    }
    try {
        const APIEnvelope<T> envelope = APIEnvelope<T>::fromJson(value);
        if (envelope.data) checkRoundTrip(*envelope.data);
        if (envelope.data) checkLocalItem(*envelope.data);
    } catch (const JsonDecodingError&) {
    }
}

template <JsonDecodable... T>
void decodeAsEach(const QJsonValue& value) {
    (decodeAs<T>(value), ...);
}

}  // namespace

void wireRecords(const std::uint8_t* data, std::size_t size) {
    QJsonValue value;
    try {
        value = QJsonValue(JsonObjectReader::parse(bytesOf(data, size)).json());
    } catch (const JsonDecodingError&) {
        return;
    }
    decodeAsEach<PullItemsResponse, PullGroupsResponse, PullSettingsResponse, PushItemsResponse,
                 PushGroupsResponse, PushSettingsResponse, PushItemsRequest, PushGroupsRequest,
                 PushSettingsRequest, PushSettingChangeDTO, SyncAckDTO, ItemRecordDTO,
                 ItemPayloadDTO, GroupRecordDTO, GroupPayloadDTO, SettingPayloadDTO, BlobMetaDTO,
                 BlobUploadResponseDTO, SyncSessionStartResponse, SyncSessionEndResponse,
                 LoginResponseDTO, LogoutResponseDTO, LatestVersionDTO, UserBriefDTO,
                 AuthCredentials>(value);
}

}  // namespace corvantile::fuzz

#pragma once

// Placeholder: the full class arrives with the store; the two static sealing
// helpers are declared here so their implementation can be written first.
namespace corvantile {

struct ClipboardItem;

class SQLitePersistence {
public:
    // A copy with text, image, RTF and thumbnail sealed for storage.
    static ClipboardItem encrypted(const ClipboardItem& item);
    // A copy of a stored row with its content opened.
    static ClipboardItem decrypted(const ClipboardItem& item);
};

}  // namespace corvantile

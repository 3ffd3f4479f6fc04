#pragma once

#include "Security/DataKey.h"
#include "Security/EncryptionKeyStore.h"

#include <QByteArray>

namespace corvantile::fuzz {

// The data key of every fuzz run: 32 bytes of 0x01, so that the sealed
// values of a seed corpus open, run after run. Kept in memory, never in the
// desktop's keyring.
QByteArray fixedKeyBytes();
DataKey fixedDataKey();
EncryptionKeyStore& fixedKeyStore();

}  // namespace corvantile::fuzz

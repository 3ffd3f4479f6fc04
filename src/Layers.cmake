# The layers of the program, lowest first. Each layer is one static library
# that links only the layers below it, and a source may include headers of its
# own layer or of a lower one, never of a higher one. The build checks that
# rule before it compiles anything (CheckLayers.cmake), so an arrow that points
# upwards fails the build instead of slowly tangling the libraries.
#
# Read by src/CMakeLists.txt (which file goes into which library) and by
# CheckLayers.cmake (which includes are allowed): this file is the one place
# that decides both.

set(CORVANTILE_LAYERS
  platform     # stand-ins for the desktop interfaces, the SQLite access layer
  models       # records and value helpers: no key store, no settings, no services
  security     # the cipher, the data key and its store, the local image files
  persistence  # the SQLite store, its migrations and rows
  services     # capture, pasteboard, caches, hot keys, password, history store
  account      # network client, sign-in, account state, sync, realtime, notices
  appmodel     # the application model (never links Qt Widgets)
  ui           # widgets: panel, cards, windows (Qt Widgets from here up)
  app          # application delegate and gate; main.cpp is the executable
)

# The layer of each source, by its path below src/: the first row whose
# pattern matches decides, so the narrow rows stand above the broad ones.
set(CORVANTILE_LAYER_TABLE
  # pattern                                                              layer
  "^Platform/"                                                           platform
  "^Models/"                                                             models
  # The key store compares the key it wrote through PrivacyPasswordHash.
  "^Services/(BlobCipher|DataKey|EncryptionError|EncryptionKeyStore|PrivacyPasswordHash)\\.(h|cpp)$"
                                                                         security
  "^Services/Blob/(LocalBlobStore|SecurePathComponent|SecurePathComponentError)\\.(h|cpp)$"
                                                                         security
  "^Stores/(SQLitePersistence[A-Za-z]*|ClipboardPersisting|LiveItemCounts|PersistenceSecurityError|WorkerTask)\\.(h|cpp)$"
                                                                         persistence
  "^Stores/ClipboardHistoryStore"                                        services
  # The seams through which the services reach the account layer's classes.
  "^Services/Auth/AuthStateProviding\\.h$"                               services
  "^Services/Blob/BlobFetching\\.h$"                                     services
  # Blob/ also holds the image upload and download, which speak to the server.
  "^Services/(Network|Auth|AccountState|Sync|Realtime|Notifications|Blob)/"
                                                                         account
  "^Services/AppModel/"                                                  appmodel
  "^Services/"                                                           services
  "^(Views|StatusBar)/"                                                  ui
  "^App/"                                                                app
)

# Sets `out` to the layer of `relativePath` (a path below src/), or to "" when
# no row matches.
function(corvantile_layer_of relativePath out)
  list(LENGTH CORVANTILE_LAYER_TABLE count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    list(GET CORVANTILE_LAYER_TABLE ${i} pattern)
    math(EXPR next "${i} + 1")
    list(GET CORVANTILE_LAYER_TABLE ${next} layer)
    if(relativePath MATCHES "${pattern}")
      set(${out} ${layer} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Sets `out` to the position of `layer` in CORVANTILE_LAYERS (0 = lowest).
function(corvantile_layer_rank layer out)
  list(FIND CORVANTILE_LAYERS "${layer}" rank)
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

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

# The layer of each source is its top folder below src/: a file may include
# headers of its own top folder and of the folders listed above it, never of
# one listed below. Views/ and StatusBar/ together make the ui layer.
set(CORVANTILE_LAYER_TABLE
  # top folder  layer
  Platform      platform
  Models        models
  Security      security
  Stores        persistence
  Services      services
  Account       account
  AppModel      appmodel
  Views         ui
  StatusBar     ui
  App           app
)

# Sets `out` to the layer of `relativePath` (a path below src/), or to "" when
# no row matches.
function(corvantile_layer_of relativePath out)
  string(REGEX MATCH "^[^/]+/" top "${relativePath}")
  string(REGEX REPLACE "/$" "" top "${top}")
  list(FIND CORVANTILE_LAYER_TABLE "${top}" index)
  if(top STREQUAL "" OR index LESS 0)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  math(EXPR next "${index} + 1")
  list(GET CORVANTILE_LAYER_TABLE ${next} layer)
  set(${out} ${layer} PARENT_SCOPE)
endfunction()

# Sets `out` to the position of `layer` in CORVANTILE_LAYERS (0 = lowest).
function(corvantile_layer_rank layer out)
  list(FIND CORVANTILE_LAYERS "${layer}" rank)
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

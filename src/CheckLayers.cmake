# Fails when a source under src/ includes a header of a higher layer than its
# own (Layers.cmake), or when a layer below the views includes a Qt Widgets
# header. Run by the build before any library compiles:
#   cmake -DSOURCE_DIR=<src> -DSTAMP=<file> -P CheckLayers.cmake
# The stamp is written only when every include points downwards.

include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)

corvantile_layer_rank(ui uiRank)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
list(SORT sources)

set(violations)
foreach(source IN LISTS sources)
  corvantile_layer_of(${source} layer)
  if(layer STREQUAL "")
    list(APPEND violations "src/${source}: no row of the layer table matches this file")
    continue()
  endif()
  corvantile_layer_rank(${layer} rank)
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  get_filename_component(sourceDir ${source} DIRECTORY)
  foreach(line IN LISTS includes)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(header ${CMAKE_MATCH_1})
      # Project headers are written from src/; a bare name is a neighbour.
      if(EXISTS ${SOURCE_DIR}/${header})
        set(target ${header})
      elseif(EXISTS ${SOURCE_DIR}/${sourceDir}/${header})
        set(target ${sourceDir}/${header})
      else()
        continue()  # generated or outside src/ (moc output, BuildConfig.h)
      endif()
      corvantile_layer_of(${target} targetLayer)
      if(targetLayer STREQUAL "")
        continue()  # reported as a file of its own above
      endif()
      corvantile_layer_rank(${targetLayer} targetRank)
      if(targetRank GREATER rank)
        list(APPEND violations
          "src/${source} (${layer}) includes \"${header}\" of the higher layer ${targetLayer}")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<(QtWidgets/[^>]*)>" AND rank LESS uiRank)
      list(APPEND violations
        "src/${source} (${layer}) includes <${CMAKE_MATCH_1}>; Qt Widgets start at the ui layer")
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR
    "Layer check failed: a layer may include only its own and lower layers "
    "(table in src/Layers.cmake):\n  ${text}")
endif()
file(WRITE ${STAMP} "")

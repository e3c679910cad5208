# Embeds a folder of files (the built front-end) into the program.
#
#   tavlin_embed_assets(<target> DIR <folder> FUNCTION <qualified C++ function name>)
#
# makes a static library <target> whose generated source defines the function, returning a
# tavlin::manifest::AssetMap of every file under the folder: its path with a leading "/", its
# MIME type and its bytes. The bytes are pulled in by the assembler (.incbin), so large
# front-end builds cost no compile time. The source is regenerated on every build and rewritten
# only when a file name, size or content hash changed.
#
# Run as a script (cmake -P) it does the generation itself.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: ASSET_DIR, OUTPUT, FUNCTION, SYMBOL_PREFIX.
  function(tavlin_asset_mime path out)
    string(TOLOWER "${path}" lower)
    get_filename_component(ext "${lower}" LAST_EXT)
    set(types
      .html "text/html" .htm "text/html" .js "text/javascript" .mjs "text/javascript"
      .cjs "text/javascript" .css "text/css" .json "application/json" .map "application/json"
      .wasm "application/wasm" .svg "image/svg+xml" .png "image/png" .jpg "image/jpeg"
      .jpeg "image/jpeg" .gif "image/gif" .webp "image/webp" .avif "image/avif"
      .ico "image/x-icon" .bmp "image/bmp" .woff "font/woff" .woff2 "font/woff2" .ttf "font/ttf"
      .otf "font/otf" .eot "application/vnd.ms-fontobject" .pfb "application/x-font-type1"
      .bcmap "application/octet-stream" .icc "application/vnd.iccprofile" .txt "text/plain"
      .ftl "text/plain" .md "text/markdown" .xml "application/xml" .pdf "application/pdf"
      .webmanifest "application/manifest+json" .mp3 "audio/mpeg" .wav "audio/wav"
      .mp4 "video/mp4" .webm "video/webm")
    set(mime "application/octet-stream")
    list(FIND types "${ext}" at)
    if(NOT ext STREQUAL "" AND at GREATER_EQUAL 0)
      math(EXPR at "${at} + 1")
      list(GET types ${at} mime)
    endif()
    set(${out} "${mime}" PARENT_SCOPE)
  endfunction()

  function(tavlin_c_string text out)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
  endfunction()

  set(files "")
  if(IS_DIRECTORY "${ASSET_DIR}")
    file(GLOB_RECURSE files RELATIVE "${ASSET_DIR}" LIST_DIRECTORIES false "${ASSET_DIR}/*")
    list(SORT files)
  else()
    message(WARNING "embed: ${ASSET_DIR} does not exist; the program will carry no front-end. Build it first (npm run build:web).")
  endif()

  # Qualified function name -> namespace and name.
  string(REGEX MATCH "^(.*)::([A-Za-z_][A-Za-z0-9_]*)$" _ "${FUNCTION}")
  set(ns "${CMAKE_MATCH_1}")
  set(fn "${CMAKE_MATCH_2}")

  set(asm "")
  set(decls "")
  set(entries "")
  set(index 0)
  foreach(rel IN LISTS files)
    set(abs "${ASSET_DIR}/${rel}")
    file(SIZE "${abs}" size)
    file(SHA256 "${abs}" hash)
    tavlin_asset_mime("${rel}" mime)
    set(sym "${SYMBOL_PREFIX}_${index}")
    string(REPLACE "\\" "\\\\" asm_path "${abs}")
    string(REPLACE "\"" "\\\"" asm_path "${asm_path}")
    string(APPEND asm "  .globl ${sym}\n  .hidden ${sym}\n  .balign 16\n${sym}:\n  .incbin \"${asm_path}\"\n  .byte 0\n")
    string(APPEND decls "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char ${sym}[];\n")
    tavlin_c_string("/${rel}" path_literal)
    string(APPEND entries "    {${path_literal}, \"${mime}\", ${sym}, ${size}u},  // sha256 ${hash}\n")
    math(EXPR index "${index} + 1")
  endforeach()

  set(src "// Generated from ${ASSET_DIR} by cmake/EmbedAssets.cmake. Do not edit.\n")
  string(APPEND src "#include \"manifest/assets.h\"\n\n")
  if(index GREATER 0)
    string(APPEND src "__asm__(R\"tavlin_asm(\n  .pushsection .rodata.${SYMBOL_PREFIX},\"a\"\n${asm}  .popsection\n)tavlin_asm\");\n\n")
    string(APPEND src "${decls}\n")
    string(APPEND src "namespace {\nconst tavlin::manifest::Asset kAssets[] = {\n${entries}};\n}  // namespace\n\n")
    string(APPEND src "namespace ${ns} {\ntavlin::manifest::AssetMap ${fn}() { return tavlin::manifest::AssetMap(kAssets, ${index}); }\n}  // namespace ${ns}\n")
  else()
    string(APPEND src "namespace ${ns} {\ntavlin::manifest::AssetMap ${fn}() { return {}; }\n}  // namespace ${ns}\n")
  endif()

  set(previous "")
  if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" previous)
  endif()
  if(NOT previous STREQUAL src)
    file(WRITE "${OUTPUT}" "${src}")
  endif()
  return()
endif()

set(TAVLIN_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(tavlin_embed_assets target)
  cmake_parse_arguments(E "" "DIR;FUNCTION" "" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  string(MAKE_C_IDENTIFIER "${target}" prefix)
  add_custom_target(${target}_generate
    COMMAND ${CMAKE_COMMAND} -DASSET_DIR=${E_DIR} -DOUTPUT=${out} -DFUNCTION=${E_FUNCTION}
            -DSYMBOL_PREFIX=${prefix}_asset -P ${TAVLIN_EMBED_SCRIPT}
    BYPRODUCTS ${out}
    COMMENT "Embedding ${E_DIR}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  add_dependencies(${target} ${target}_generate)
  target_link_libraries(${target} PUBLIC tavlin_manifest)
endfunction()

# Writes OUT, a C++ file holding the page's files (page/ in the source) as
# byte arrays, and FindPageAsset over a fixed table of their paths.
# cmake -DPAGE_DIR=... -DOUT=... -P PageAssets.cmake
set(assets
  "station.html|/|text/html"
  "station.html|/station.html|text/html"
  "station.css|/station.css|text/css"
  "station.js|/station.js|text/javascript")
set(arrays "")
set(table "")
set(index 0)
foreach(asset ${assets})
  string(REPLACE "|" ";" parts "${asset}")
  list(GET parts 0 file)
  list(GET parts 1 path)
  list(GET parts 2 type)
  file(READ "${PAGE_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n  " bytes "${bytes}")
  string(APPEND arrays "const unsigned char kAsset${index}[] = {\n  ${bytes}};\n")
  string(APPEND table "    {\"${path}\", \"${type}; charset=utf-8\", kAsset${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUT}.new" "// Made by qpkload/http/PageAssets.cmake from qpkload/http/page/.
#include \"qpkload/http/PageAssets.h\"

namespace {
${arrays}
const PageAsset kAssets[] = {
${table}};
} // namespace

const PageAsset* FindPageAsset(const std::string& path) {
    for (const PageAsset& asset : kAssets)
        if (path == asset.path)
            return &asset;
    return nullptr;
}
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.new" "${OUT}")
file(REMOVE "${OUT}.new")

# vv_add_component(NAME DIR [DEPS ...]): an object library made of every source under DIR,
# linked whole into App. Sources are globbed so new files need no CMake edit.
function(vv_add_component name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  list(FILTER srcs INCLUDE REGEX "\\.cpp$")
  if(srcs)
    file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
    add_library(${name} OBJECT ${all})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC vv_options ${ARGN})
    vv_precompile(${name})
    vv_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE vv_options ${ARGN})
  endif()
endfunction()

# The standard, Qt, QCoro and JSON headers nearly every unit includes, parsed once per target.
# Only outside headers: a change to one of ours must not rebuild every precompiled header.
set(vv_pch_headers
  <algorithm> <chrono> <coroutine> <deque> <exception> <functional> <map> <memory> <optional>
  <stdexcept> <string> <utility> <variant> <vector>
  <nlohmann/json.hpp>
  <QByteArray> <QCoreApplication> <QDateTime> <QHash> <QHostAddress> <QJsonArray> <QJsonDocument>
  <QJsonObject> <QList> <QMap> <QObject> <QPointer> <QSet> <QSslCertificate> <QSslKey> <QString>
  <QStringList> <QTcpSocket> <QVariant>
  <QCoroTask> <QCoroSignal>)

# vv_precompile(TARGET [EXTRA_HEADERS...]): precompiled headers for TARGET (off with VELVANE_PCH).
function(vv_precompile target)
  if(VELVANE_PCH)
    target_precompile_headers(${target} PRIVATE ${vv_pch_headers} ${ARGN})
  endif()
endfunction()

# vv_unity(TARGET): its sources compiled a few to a unit (VELVANE_UNITY), so the headers and the
# inline and template code they share are compiled once a unit. A name a source keeps to itself
# must then be unique within its component.
set(VELVANE_UNITY_BATCH 8 CACHE STRING "Sources of a component compiled together in one unit")
function(vv_unity target)
  if(VELVANE_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELVANE_UNITY_BATCH})
    # A source included into a unit reads to g++ as a header: a coroutine frame holding a file-local
    # type would warn, though each source is still in exactly one unit.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# vv_precompile_reuse(TARGET FROM): TARGET uses FROM's precompiled header (same flags and Qt modules).
function(vv_precompile_reuse target from)
  if(VELVANE_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()

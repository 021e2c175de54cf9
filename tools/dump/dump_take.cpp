// dump take: how an animator checks a rig. Loads a mesh and a take file the way a character does
// (mesh system started, runtime classes, take controller built, the mesh's bones bound to it),
// plays one take and prints, at each given time, the bone palette of every skin and one vertex
// of the first skin skinned with it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/graphics/graphics_device.h"
#include "framework/io/file_reader.h"
#include "framework/io/package_table.h"
#include "model/anim/take_controller.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_runtime.h"
#include "model/mesh/mesh_system.h"
#include "tools/dump/dump_modes.h"

namespace {

// Accepts decimal numbers separated by single commas: "0,16,32" gives three times, and a trailing
// comma as in "16," is allowed. An empty text, an empty item as in "1,,2" or any other character
// after a number gives false, and times may then hold the part already read.
bool ParseTimes(const char* text, std::vector<std::uint32_t>& times) {
  times.clear();
  const char* p = text;
  while (*p) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(p, &end, 10);
    // end equal to p means that no digits were found. The upper limit matters where unsigned long
    // has 64 bits, as the cast below would otherwise cut a larger value down silently.
    if (end == p || value > 0xFFFFFFFFul) return false;
    times.push_back(static_cast<std::uint32_t>(value));
    p = end;
    if (*p == ',')
      ++p;
    else if (*p)
      return false;
  }
  return !times.empty();
}

void PrintMatrix(FILE* out, const D3DXMATRIX& m) {
  for (int r = 0; r < 4; ++r)
    std::fprintf(out, "      %10.4f %10.4f %10.4f %10.4f\n", m.m[r][0], m.m[r][1], m.m[r][2], m.m[r][3]);
}

// The vertex skinned the way the skin effect blends: three weights, the rest on the fourth bone.
// False when the mesh keeps no readable position or weight buffer.
bool SkinVertex(const CMeshEx& mesh, const CSkinController& palette, std::uint32_t index, D3DXVECTOR3& out) {
  const auto* skin = dynamic_cast<const CSkinEx*>(palette.skin);
  // The index comes straight from the command line, so it is checked against the vertex count
  // before it is used on the locked buffers.
  if (!skin || !skin->weightBuffer || !mesh.positionBuffer || index >= mesh.vertexCount) return false;
  void* positions = nullptr;
  void* weights = nullptr;
  if (mesh.positionBuffer->Lock(0, 0, &positions, D3DLOCK_READONLY) != D3D_OK) return false;
  if (skin->weightBuffer->Lock(0, 0, &weights, D3DLOCK_READONLY) != D3D_OK) {
    // The position buffer is already locked here, so this early return has to unlock it.
    mesh.positionBuffer->Unlock();
    return false;
  }
  const D3DXVECTOR3 p = static_cast<const D3DXVECTOR3*>(positions)[index];
  const SkinWeight& w = static_cast<const SkinWeight*>(weights)[index];
  // Only three weights are stored and the fourth is what is missing to 1: weights of 0.5, 0.3 and
  // 0.1 leave 0.1 for the fourth bone.
  const float last = 1 - w.weights[0] - w.weights[1] - w.weights[2];
  out = D3DXVECTOR3(0, 0, 0);
  for (int k = 0; k < 4; ++k) {
    const float weight = k < 3 ? w.weights[k] : last;
    // The bone index is checked before it is used on resultMatrices. A skipped bone adds nothing
    // and the other weights are not scaled up to make good its share.
    if (weight == 0 || w.bones[k] >= palette.boneCount) continue;
    D3DXVECTOR3 moved;
    // The position is transformed as a point, so the matrix's translation applies as well as its
    // rotation.
    D3DXVec3TransformCoord(&moved, &p, &palette.resultMatrices[w.bones[k]]);
    out += moved * weight;
  }
  mesh.positionBuffer->Unlock();
  skin->weightBuffer->Unlock();
  return true;
}

}  // namespace

void PrintTakeUsage() {
  std::fprintf(stderr,
               "  dump take [--schema DIR] [--vertex N] MESH.msh TAKEFILE TAKENAME TIMES\n"
               "    plays TAKENAME of TAKEFILE on the mesh's bones and prints, at each of the comma-separated\n"
               "    TIMES (take-time units, 16 per frame), every bone palette and vertex N (default 0) of the\n"
               "    first skin skinned with it.\n");
}

// Results go to out, while usage and error messages go to standard error. Returns 2 for bad
// arguments, 1 when the mesh, the take file or the take is not found, else 0.
int DumpTakeTo(int argc, char** argv, FILE* out) {
  const char* schema = kSchemaFolder;
  std::uint32_t vertex = 0;
  std::vector<const char*> positional;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--schema") == 0 && i + 1 < argc) {
      schema = argv[++i];
    } else if (std::strcmp(argv[i], "--vertex") == 0 && i + 1 < argc) {
      vertex = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (argv[i][0] != '-' || positional.size() == 3) {
      // Once three positional arguments are in, the next is accepted even with a leading dash and
      // left for ParseTimes to judge. A fifth one is caught by the count check after the loop.
      positional.push_back(argv[i]);
    } else {
      PrintTakeUsage();
      return 2;
    }
  }
  std::vector<std::uint32_t> times;
  // The count is tested first, so positional[3] is read only when it exists.
  if (positional.size() != 4 || !ParseTimes(positional[3], times)) {
    PrintTakeUsage();
    return 2;
  }
  const char* meshFile = positional[0];
  const char* takeFile = positional[1];
  const std::string takeName = positional[2];
  setenv("ORV_MSGBOX_LOG", "/dev/stderr", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  SetConvertedData(false);
  InitializeMeshSystemFrom(schema);
  const bool device = g_GraphicsDevice.Create(nullptr, 16, 16);
  if (!device) std::fprintf(stderr, "dump: no Direct3D device: no skinned vertex can be read\n");

  int status = 0;
  {
    // These two live in an inner block so that they are destroyed before the device is released
    // below. The figure is declared second and therefore goes first, before the controller its
    // bones were bound to.
    CTakeController animation;
    CMeshController figure;
    std::int32_t take = -1;
    if (!figure.Create(meshFile, nullptr, nullptr, true)) {
      std::fprintf(stderr, "dump: cannot load the mesh %s\n", meshFile);
      status = 1;
    } else if (!animation.AddTakeFile(takeFile)) {
      std::fprintf(stderr, "dump: cannot load the take file %s\n", takeFile);
      status = 1;
    } else if ((take = animation.FindTake(takeName)) < 0) {
      std::fprintf(stderr, "dump: the take file has no take \"%s\"\n", takeName.c_str());
      status = 1;
    } else {
      // FindTake's result is an index over all takes of the controller, and the same number
      // selects the take's length here and the take to play below.
      std::fprintf(out, "take \"%s\": global index %d of %u, length %u\n", takeName.c_str(), take,
                   animation.TotalTakes(), animation.TakeLengths()[take]);
      // BindBones prints to stdout by itself, whatever out is. Flushing out before it and stdout
      // after it keeps the lines in order when both streams end in the same place.
      std::fflush(out);
      figure.Root()->BindBones(animation);  // unbound bones print "Filed <name>"
      std::fflush(stdout);
      animation.ResetPose("", take, nullptr, nullptr);
      for (std::uint32_t time : times) {
        // Each pass sets the frame from its own entry in times instead of stepping on from the
        // previous one. The controller is updated next and the node matrices last, and only then
        // are the palettes read.
        animation.SetGroupFrame(time, animation.DefaultGroup(), take);
        animation.Update(0);
        figure.Root()->UpdateMatrix(figure.placement);
        std::fprintf(out, "time %u:\n", time);
        // Starts afresh for each time, so every time gets exactly one vertex line, either with a
        // position or as not available.
        bool vertexShown = false;
        for (const CMeshControllerNode* node : figure.Nodes()) {
          for (std::int32_t s = 0; s < node->skinCount; ++s) {
            const CSkinController& palette = node->skinControllers[s];
            std::fprintf(out, "  %s skin %d:\n", node->meshNode->name.c_str(), s);
            for (std::uint32_t b = 0; b < palette.boneCount; ++b) {
              const std::string& bone = palette.skin->boneNames[b];
              // An unbound bone is marked but its result matrix is printed all the same, since the
              // skinning uses it too.
              std::fprintf(out, "    bone %u \"%s\"%s\n", b, bone.c_str(),
                           palette.boundMatrices[b] ? "" : " (unbound)");
              PrintMatrix(out, palette.resultMatrices[b]);
            }
            const auto* mesh = dynamic_cast<const CMeshEx*>(node->meshNode);
            D3DXVECTOR3 v;
            // A skin whose vertex cannot be read leaves the flag unset, so the next skin is tried.
            // The palettes of the remaining skins are still printed after a success.
            if (!vertexShown && mesh && SkinVertex(*mesh, palette, vertex, v)) {
              std::fprintf(out, "  vertex %u: %.4f %.4f %.4f\n", vertex, v.x, v.y, v.z);
              vertexShown = true;
            }
          }
        }
        if (!vertexShown) std::fprintf(out, "  vertex %u: not available\n", vertex);
      }
    }
    // Runs on the failure paths too, whatever was loaded by then.
    figure.Release();
    animation.Clear();
  }
  if (device) g_GraphicsDevice.Release();
  return status;
}

int DumpTake(int argc, char** argv) { return DumpTakeTo(argc, argv, stdout); }

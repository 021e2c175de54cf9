// dump mesh: loads a mesh file the way the game does (mesh system started with the schema files,
// runtime classes, Direct3D buffers on a headless device) and prints its tree, LOD distances,
// bounding sphere, LOD mask maximum, buffer sizes, materials and per-triangle collision attributes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <btBulletCollisionCommon.h>

#include "device/graphics/graphics_device.h"
#include "framework/io/file_reader.h"
#include "framework/io/package_table.h"
#include "model/anim/model_file.h"
#include "model/mesh/mesh_manager.h"
#include "model/mesh/mesh_system.h"
#include "tools/dump/dump_modes.h"

namespace {

// The position in this array is the slot number used to index textureNames when the materials are
// printed, so the names must stay in slot order. A slot added to kMaterialTextureCount without a
// name here would leave a null pointer for printf.
const char* const kSlotNames[kMaterialTextureCount] = {"ambient", "diffuse", "emissive", "specular", "bump"};

// A null buffer gives 0, which BufferText then shows as "no buffer", so callers can pass the
// buffer pointers of a run without a device unchecked.
template <class Buffer>
UINT SizeOf(Buffer* buffer) {
  if (!buffer) return 0;
  // Index and vertex buffers fill different descriptor structures, so the type is chosen at
  // compile time from Buffer. Both have a Size member, which lets one return statement serve both.
  typename std::conditional_t<std::is_same_v<Buffer, IDirect3DIndexBuffer9>, D3DINDEXBUFFER_DESC, D3DVERTEXBUFFER_DESC>
      desc{};
  buffer->GetDesc(&desc);
  return desc.Size;
}

// The count is tested before the size, so an empty array prints as "0" whatever its buffer. A
// count of 4 with 48 bytes gives "4 (buffer 48 bytes)", and a count of 4 with 0 bytes gives "4 (no
// buffer)".
std::string BufferText(std::uint32_t count, UINT bytes) {
  if (count == 0) return "0";
  char text[64];
  if (bytes == 0)
    std::snprintf(text, sizeof text, "%u (no buffer)", count);
  else
    std::snprintf(text, sizeof text, "%u (buffer %u bytes)", count, bytes);
  return text;
}

void Indent(int depth) {
  for (int i = 0; i < depth; ++i) std::fputs("  ", stdout);
}

void PrintMesh(const CMeshEx& mesh, int depth) {
  Indent(depth);
  // The cast through signed char makes a stored byte of 0xFF print as -1 instead of 255.
  std::printf("%s, lodLevel %d, LOD mask 0x%02X\n", mesh.drawFlag ? "drawn" : "collision only",
              static_cast<int>(static_cast<signed char>(mesh.lodLevel)), mesh.lodMask);
  Indent(depth);
  std::printf("bounds (%g, %g, %g) - (%g, %g, %g), sphere (%g, %g, %g) radius %g\n", mesh.boundsMin.x, mesh.boundsMin.y,
              mesh.boundsMin.z, mesh.boundsMax.x, mesh.boundsMax.y, mesh.boundsMax.z, mesh.sphereCenter.x,
              mesh.sphereCenter.y, mesh.sphereCenter.z, mesh.sphereRadius);
  Indent(depth);
  // Drawn geometry is reported with the size of its Direct3D buffers, while collision geometry has
  // its counts alone because it stays in memory. IndexSize() is in bytes, so a size of 2 prints as
  // 16-bit.
  if (mesh.drawFlag)
    std::printf("indices %s, %d-bit; vertices %s; triangles %u\n",
                BufferText(mesh.indexCount, SizeOf(mesh.indexBuffer)).c_str(), mesh.IndexSize() * 8,
                BufferText(mesh.vertexCount, SizeOf(mesh.positionBuffer)).c_str(), mesh.triangleCount);
  else
    std::printf("indices %u (%d-bit, in memory); vertices %u (in memory); triangles %u\n", mesh.indexCount,
                mesh.IndexSize() * 8, mesh.vertexCount, mesh.triangleCount);
  for (std::size_t i = 0; i < mesh.materialNames.size(); ++i) {
    Indent(depth);
    std::printf("material %zu: \"%s\"\n", i, mesh.materialNames[i].c_str());
  }
  for (std::size_t i = 0; i < mesh.attributes.size(); ++i) {
    const CAttribute& a = *mesh.attributes[i];
    Indent(depth);
    std::printf("range %zu: start index %u, vertices %u from %u, triangles %u, materials [", i, a.startIndex,
                a.vertexCount, a.minVertexIndex, a.triangleCount);
    // The space goes before each index but the first, so the indices 0 and 2 print as "[0 2]" and
    // an empty list as "[]".
    for (std::size_t k = 0; k < a.materialIndices.size(); ++k) std::printf(k ? " %u" : "%u", a.materialIndices[k]);
    std::printf("]\n");
  }
  for (std::size_t i = 0; i < mesh.layers.size(); ++i) {
    // A layer of another class is skipped, but i still counts it, so the printed number is the
    // layer's position in the mesh and may have gaps.
    const auto* layer = dynamic_cast<const CLayerEx*>(mesh.layers[i].get());
    if (!layer) continue;
    Indent(depth);
    std::printf("layer %zu: normals %s, texture coordinates %s, colours %s\n", i,
                BufferText(layer->normalCount, SizeOf(layer->normalBuffer)).c_str(),
                BufferText(layer->texCoordCount, SizeOf(layer->texCoordBuffer)).c_str(),
                BufferText(layer->colourCount, SizeOf(layer->colourBuffer)).c_str());
  }
  for (std::size_t i = 0; i < mesh.skins.size(); ++i) {
    const auto* skin = dynamic_cast<const CSkinEx*>(mesh.skins[i].get());
    if (!skin) continue;
    Indent(depth);
    std::printf("skin %zu: weights %s, bones %u:", i, BufferText(skin->weightCount, SizeOf(skin->weightBuffer)).c_str(),
                skin->boneCount);
    for (const auto& bone : skin->boneNames) std::printf(" \"%s\"", bone.c_str());
    std::printf("\n");
  }
  for (std::size_t i = 0; i < mesh.shapes.size(); ++i) {
    Indent(depth);
    std::printf("shape %zu: vectors %u, keys %u\n", i, mesh.shapes[i]->vectorCount, mesh.shapes[i]->curve.count);
  }
}

// Prints a node before its children. Siblings are followed in the loop and only children recurse,
// so the stack grows with the depth of the tree and not with the number of nodes.
void PrintTree(const CMeshNode& node, int depth) {
  Indent(depth);
  const int id = node.GetClassId();
  std::printf("%s \"%s\" id %u flags 0x%X", ClassNameFromId(id), node.name.c_str(), node.nodeId, node.flags);
  const D3DXMATRIX& m = node.localMatrix;
  // Direct3D matrices keep the translation in the fourth row. This is the node's local matrix, so
  // the position is not accumulated from the parents.
  std::printf(" at (%g, %g, %g)", m(3, 0), m(3, 1), m(3, 2));
  if (const auto* plain = dynamic_cast<const CMeshNodeEx*>(&node))
    std::printf(" lodLevel %d", static_cast<int>(static_cast<signed char>(plain->lodLevel)));
  std::printf("\n");
  // Mesh details are indented one step further than the child nodes, which use depth + 1, so that
  // they don't read as children.
  if (const auto* mesh = dynamic_cast<const CMeshEx*>(&node)) PrintMesh(*mesh, depth + 2);
  for (const CMeshNode* child = node.firstChild; child; child = child->nextSibling) PrintTree(*child, depth + 1);
}

// The set merges names shared by several meshes, so DumpMesh loads and prints each material once,
// in name order.
void CollectMaterialNames(const CMeshNode& node, std::set<std::string>& names) {
  if (const auto* mesh = dynamic_cast<const CMesh*>(&node))
    names.insert(mesh->materialNames.begin(), mesh->materialNames.end());
  for (const CMeshNode* child = node.firstChild; child; child = child->nextSibling) CollectMaterialNames(*child, names);
}

// A material name is a file name with or without its extension.
MaterialHandle LoadMaterialOf(const std::string& name) {
  // The extension is appended first: "stone" is tried as "stone.mat", then as "stone". A name that
  // already ends in ".mat" fails as "x.mat.mat" and is found by the second call. The handle is
  // empty when both attempts fail.
  if (MaterialHandle handle = LoadMaterial((name + ".mat").c_str(), false)) return handle;
  return LoadMaterial(name.c_str(), false);
}

// Handles only the meshes with drawFlag 0, but walks through the others to reach their children.
// The handles in materials must still be held, because the triangle attributes are created from
// them here.
void PrintCollision(CMeshNode& node, const std::map<std::string, MaterialHandle>& materials) {
  if (auto* mesh = dynamic_cast<CMeshEx*>(&node); mesh && mesh->drawFlag == 0) {
    // Runs parallel to materialNames. A material that did not load still takes its place as an
    // empty handle; leaving it out would shift the later handles away from the indices the mesh's
    // ranges use.
    std::vector<MaterialHandle> handles;
    for (const auto& name : mesh->materialNames) {
      auto it = materials.find(name);
      handles.push_back(it == materials.end() ? MaterialHandle{} : it->second);
    }
    mesh->CreateTriangleAttributes(handles.data(), handles.size());
    const auto& attributes = mesh->GetTriangleAttributes();
    const btTriangleIndexVertexArray* array = mesh->GetCollisionMesh();
    std::printf("  \"%s\": %u triangles (Bullet array %s), attributes:", mesh->name.c_str(), mesh->triangleCount,
                array ? "built" : "none");
    // Runs of equal values, "value x count".
    for (std::size_t i = 0; i < attributes.size();) {
      // Starting j at i guarantees a run of at least one, so the outer loop always advances. The
      // values 1, 1, 2 print as " 1 x2 2 x1".
      std::size_t j = i;
      while (j < attributes.size() && attributes[j] == attributes[i]) ++j;
      std::printf(" %u x%zu", attributes[i], j - i);
      i = j;
    }
    std::printf("\n");
  }
  for (CMeshNode* child = node.firstChild; child; child = child->nextSibling) PrintCollision(*child, materials);
}

}  // namespace

void PrintMeshUsage() {
  std::fprintf(stderr,
               "  dump mesh [--package FILE.dat]... [--schema DIR] FILE.msh\n"
               "    FILE.msh is read from the packages when any is given, else as a plain file; the schema\n"
               "    files are read from DIR (default data/index, as the game does).\n");
}

// Returns 2 for bad arguments, 1 when a package or the mesh cannot be read, else 0. A missing
// device or material is reported without changing the status.
int DumpMesh(int argc, char** argv) {
  std::vector<const char*> packages;
  const char* schema = kSchemaFolder;
  const char* file = nullptr;
  for (int i = 0; i < argc; ++i) {
    // An option given last, without its value, fails this test and ends in the usage branch
    // because of its dash. A second file name ends there too.
    if (std::strcmp(argv[i], "--package") == 0 && i + 1 < argc) {
      packages.push_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--schema") == 0 && i + 1 < argc) {
      schema = argv[++i];
    } else if (!file && argv[i][0] != '-') {
      file = argv[i];
    } else {
      PrintMeshUsage();
      return 2;
    }
  }
  if (!file) {
    PrintMeshUsage();
    return 2;
  }
  // Boxes go to standard error instead of waiting for a click; the device is headless.
  setenv("ORV_MSGBOX_LOG", "/dev/stderr", 0);
  // The final 0 in both setenv calls keeps a value the user has already set. They come before the
  // device is created.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  SetConvertedData(false);

  // With packages, every file (the schema files too) is read from them, as in the game.
  for (const char* package : packages) {
    // Packages are loaded in command-line order, and before the mesh system starts, since its
    // schema files may have to come from them.
    if (!GetPackageTable().LoadPackage(package)) {
      std::fprintf(stderr, "dump: cannot read the package %s\n", package);
      return 1;
    }
  }
  InitializeMeshSystemFrom(schema);
  const bool device = g_GraphicsDevice.Create(nullptr, 16, 16);
  if (!device) std::fprintf(stderr, "dump: no Direct3D device: drawn geometry gets no buffers\n");

  int status = 0;
  std::vector<std::uint8_t> bytes;
  std::uint32_t version = 0;
  // The version is taken from the first four bytes of the file, apart from the real load below. A
  // shorter or unreadable file leaves it at 0, and LoadMesh decides whether that is an error.
  if (ReadModelFile(file, bytes) && bytes.size() >= 4) std::memcpy(&version, bytes.data(), 4);
  const MeshHandle handle = LoadMesh(file);
  if (!handle) {
    std::fprintf(stderr, "dump: %s does not load as a mesh file\n", file);
    status = 1;
  } else {
    auto* root = dynamic_cast<CMeshRootEx*>(GetMesh(handle));
    std::printf("mesh %s, version %u\n", file, version);
    std::printf("LOD distances: level 0 [%g, %g), level 1 [%g, %g), level 2 [%g, %g)\n", root->lodNear0, root->lodFar0,
                root->lodNear1, root->lodFar1, root->lodNear2, root->lodFar2);
    std::printf("bounding sphere: centre (%g, %g, %g), radius %g\n", root->sphereCenter.x, root->sphereCenter.y,
                root->sphereCenter.z, root->sphereRadius);
    std::printf("LOD mask maximum: %d\n", root->lodMaskMax);
    std::printf("tree:\n");
    PrintTree(*root, 1);

    std::set<std::string> names;
    CollectMaterialNames(*root, names);
    std::map<std::string, MaterialHandle> materials;
    std::printf("materials:\n");
    for (const std::string& name : names) {
      const MaterialHandle material = LoadMaterialOf(name);
      if (!material) {
        std::printf("  \"%s\": does not load\n", name.c_str());
        continue;
      }
      // Only materials that loaded enter the map, so PrintCollision treats a missing name as an
      // empty handle.
      materials[name] = material;
      const auto* m = dynamic_cast<const CMaterialEx*>(GetMaterial(material));
      std::printf("  \"%s\": collisionAttr %d, collisionMaterial %d, opacity %g\n", name.c_str(), m->collisionAttr,
                  m->collisionMaterial, m->opacity);
      for (int slot = 0; slot < kMaterialTextureCount; ++slot)
        if (!m->textureNames[slot].empty())
          std::printf("    %s texture \"%s\"\n", kSlotNames[slot], m->textureNames[slot].c_str());
    }
    std::printf("collision attributes:\n");
    PrintCollision(*root, materials);
    // The names were unique, so each entry stands for one load and gets one release. This waits
    // until PrintCollision has used the handles.
    for (const auto& [name, material] : materials) ReleaseMaterial(material);
    ReleaseMesh(handle);
  }
  // Comes after the materials and the mesh are released, as the mesh may own buffers of this
  // device.
  if (device) g_GraphicsDevice.Release();
  return status;
}

/*
 * Loads an Act file and prints its contents as indented text: the act's settings and script, then
 * the layers as a tree, then the resources as a flat list. DumpActFile drives the output; layers
 * without a parent start the tree and PrintLayer follows the children from there, printing each
 * layer's keys, timelines and script on the way. Chip sets are the exception to plain printing, as
 * their chip file is loaded during the dump, relative to the Act file's folder. An Act that cannot
 * be loaded ends with 1 and a message on err, while an unreadable chip file is noted in the
 * listing and the dump goes on.
 */
#include "tools/dump/dump_act.h"

#include <string>

#include "act/doc/act.h"
#include "act/doc/act_resource_chip.h"

namespace {

// Adds the quotes without escaping, so a quote inside the text appears as it is.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The order of the checks decides what is shown: a file path wins over embedded code, and a
// compiled script gives just its size, since it has no text to list. Source is printed line by
// line.
void PrintScript(std::FILE* out, const CActScript& script, const std::string& indent) {
  const std::size_t size = script.Code().size();
  if (!script.filePath.empty()) {
    std::fprintf(out, "%sscript: file %s\n", indent.c_str(), Quoted(script.filePath).c_str());
  } else if (script.compiled) {
    std::fprintf(out, "%sscript: compiled closure, %zu bytes\n", indent.c_str(), size);
  } else {
    std::string text;
    script.GetSource(text);
    if (text.empty()) {
      std::fprintf(out, "%sscript: none\n", indent.c_str());
      return;
    }
    std::fprintf(out, "%sscript: source, %zu bytes\n", indent.c_str(), text.size());
    std::size_t start = 0;
    // A final newline adds no empty line: for "a\nb\n" start reaches the text's size after b and
    // the loop ends. Empty lines in the middle are kept.
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::fprintf(out, "%s  | %s\n", indent.c_str(), text.substr(start, end - start).c_str());
      start = end + 1;
    }
  }
}

void PrintLayer(std::FILE* out, const CActLayer& layer, const std::string& indent) {
  // A missing resource is reported just for a layer that has keys; a layer without keys, such as
  // one that groups others, prints no remark.
  std::fprintf(out, "%slayer %d %s: parent %d, resource %d, dst (%g, %g, %g)%s%s%s\n", indent.c_str(), layer.layerID,
               Quoted(layer.stName).c_str(), layer.parentID, layer.resourceID, layer.dst_x, layer.dst_y, layer.dst_z,
               layer.visible ? "" : ", hidden", layer.debugOnly ? ", debug only" : "",
               layer.resource ? "" : (layer.keys.empty() ? "" : ", NO RESOURCE (stepping fails)"));
  const std::string inner = indent + "  ";
  for (std::size_t i = 0; i < layer.keys.size(); ++i) {
    const CActKey& key = *layer.keys[i];
    std::string layout = "no layout";
    if (key.layout) {
      const auto* binder = key.layout->GetBinder();
      layout = binder ? "layout " + binder->GetTypeName() : "layout (unnamed class)";
    }
    // The frame range is half open: the end frame is the first one the key no longer covers.
    std::fprintf(out, "%skey %zu: frames [%d, %lld), resource %d, at (%g, %g, %g), %s", inner.c_str(), i,
                 key.beginFrame, static_cast<long long>(key.EndFrame()), key.resourceID, key.layerX, key.layerY,
                 key.layerZ, layout.c_str());
    if (!key.scriptFunction.empty()) std::fprintf(out, ", scriptFunction %s", Quoted(key.scriptFunction).c_str());
    std::fprintf(out, "\n");
  }
  for (std::size_t i = 0; i < layer.timelines.size(); ++i) {
    const CActTimeLine& t = *layer.timelines[i];
    std::fprintf(out, "%stimeline %zu: beginTime %d, timeLength %d, keyIndex %d, %zu pairs\n", inner.c_str(), i,
                 t.beginTime, t.timeLength, t.keyIndex, t.pairs.size());
  }
  PrintScript(out, layer.script, inner);
  for (const CActLayer* child : layer.children) PrintLayer(out, *child, inner);
}

std::string FolderOf(const std::string& file) {
  // Accepts both kinds of slash and keeps the last one, so a file name can be appended directly:
  // "data/a.act" gives "data/", and a bare "a.act" gives an empty folder.
  const std::size_t slash = file.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// Tries the known resource types in turn and falls back to the class name. The resource is not
// const because a chip set has to load its chip file to be listed.
void PrintResource(std::FILE* out, CActResource& resource, const std::string& folder) {
  if (auto* image = dynamic_cast<CActResource2D*>(&resource)) {
    std::fprintf(out, "  resource %d %s: image %s, %dx%d, source (%g, %g, %g, %g)\n", image->resourceID,
                 Quoted(image->stName).c_str(), Quoted(image->stTextureName).c_str(), image->image_width,
                 image->image_height, image->src_x, image->src_y, image->src_width, image->src_height);
    return;
  }
  if (auto* chip = dynamic_cast<CActResourceChip*>(&resource)) {
    std::fprintf(out, "  resource %d %s: chip set %s", chip->resourceID, Quoted(chip->stName).c_str(),
                 Quoted(chip->stChipFile).c_str());
    // ChipTable is read below this point, so a failed load must return first; the line is
    // completed with a note and the next resource follows.
    if (!chip->Load(folder.c_str())) {
      std::fprintf(out, ", chip file NOT READABLE from %s\n", Quoted(folder).c_str());
      return;
    }
    const CChipData& table = *chip->ChipTable();
    std::fprintf(out, ", %zu chips, %zu textures\n", table.chips.size(), table.textures.size());
    // The two flag words print as one 16-digit hex number with flag1 as the upper half: flag1 = 1
    // and flag0 = 2 give 0000000100000002.
    for (auto& [id, c] : table.chips)
      std::fprintf(out, "    chip %d: texture %d, rect (%d, %d, %d, %d), flags %08x%08x%s%s\n", id, c.textureID, c.left,
                   c.top, c.width, c.height, static_cast<unsigned>(c.flag1), static_cast<unsigned>(c.flag0),
                   c.visible ? "" : ", hidden", c.object ? ", attached object" : "");
    for (auto& t : table.textures) std::fprintf(out, "    texture %d: %s\n", t.textureID, Quoted(t.name).c_str());
    return;
  }
  std::fprintf(out, "  resource %d %s: %s\n", resource.resourceID, Quoted(resource.stName).c_str(),
               resource.GetBinder() ? resource.GetBinder()->GetTypeName().c_str() : "(unnamed class)");
}

}  // namespace

// Returns 0 after a complete dump and 1 when the Act cannot be loaded, in which case nothing has
// been written to out.
int DumpActFile(const char* fileName, std::FILE* out, std::FILE* err) {
  CAct act;
  if (!LoadActFile(fileName, &act)) {
    std::fprintf(err, "dump: %s is not a readable Act file\n", fileName ? fileName : "(none)");
    return 1;
  }
  std::fprintf(out, "act %s: %d ms per frame, screen %dx%d, margins %d %d %d %d, offset (%g, %g)%s%s\n",
               Quoted(act.stName).c_str(), act.resolutionMs, act.screenWidth, act.screenHeight, act.marginLeft,
               act.marginTop, act.marginRight, act.marginBottom, act.offsetX, act.offsetY,
               act.visible ? "" : ", hidden", act.loop ? ", loops" : ", plays once");
  std::fprintf(out, "canvas %d %d %d, template layer %d\n", act.canvasR, act.canvasG, act.canvasB, act.templateLayerID);
  PrintScript(out, act.script, "");
  std::fprintf(out, "%zu layers\n", act.layers.size());
  // The list holds nested layers as well, so those with a parent are skipped here; PrintLayer
  // reaches them through their parent and they are not printed twice. The count printed above
  // includes them.
  for (const CActLayer* layer : act.layers)
    if (!layer->parent) PrintLayer(out, *layer, "  ");
  std::fprintf(out, "%zu resources\n", act.resources.size());
  const std::string folder = FolderOf(fileName);
  for (CActResource* resource : act.resources) PrintResource(out, *resource, folder);
  return 0;
}

#include "fat/fat_tools.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace mirrox::testing {

namespace {

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Content(const xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  std::string content = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return content;
}

std::string Property(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

bool Named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         std::string(reinterpret_cast<const char*>(node->name)) == name;
}

FiwalkFile FileOf(const xmlNode* object) {
  FiwalkFile file;
  for (const xmlNode* child = object->children; child; child = child->next) {
    if (Named(child, "filename")) file.filename = Content(child);
    if (Named(child, "name_type")) file.nameType = Content(child);
    if (Named(child, "filesize")) file.size = std::stoull(Content(child));
    if (Named(child, "alloc")) file.allocated = Content(child) == "1";
    if (Named(child, "mtime")) file.mtime = Content(child);
    if (Named(child, "atime")) file.atime = Content(child);
    if (Named(child, "crtime")) file.crtime = Content(child);
    if (Named(child, "hashdigest") && Property(child, "type") == "md5") file.md5 = Content(child);
    if (Named(child, "hashdigest") && Property(child, "type") == "sha1") file.sha1 = Content(child);
    if (!Named(child, "byte_runs")) continue;
    for (const xmlNode* run = child->children; run; run = run->next) {
      if (!Named(run, "byte_run")) continue;
      file.runs.push_back({std::stoull(Property(run, "file_offset")),
                           std::stoull(Property(run, "img_offset")),
                           std::stoull(Property(run, "len"))});
    }
  }
  return file;
}

bool Listed(const FiwalkFile& file) {
  const std::string& name = file.filename;
  const auto ends = [&](const std::string& tail) {
    return name.size() >= tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  };
  return !(name == "." || name == ".." || ends("/.") || ends("/..") ||
           ends("(Volume Label Entry)") || name.rfind('$', 0) == 0);
}

}  // namespace

int Shell(const std::string& command, const std::string& output) {
  const std::string line = "bash -c " + Quoted(command) + " >" + Quoted(output) + " 2>&1";
  const int status = std::system(line.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ToolEnvironment(const std::string& directory, const std::string& image) {
  return "cd " + Quoted(directory) + " && printf 'default_codepage=437\\n' >mtoolsrc && " +
         "export IMG=" + Quoted(image) +
         " MTOOLSRC=\"$PWD/mtoolsrc\" MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC && ";
}

const char* const kScenarioScript = R"(set -e
seq 1 100000 >pattern
part() { head -c "$1" pattern >"$2"; touch -d '2001-02-03 04:05:06' "$2"; }
part 12 hello; part 1500 longfile; part 0 empty; part 1200 f1; part 1200 f2; part 600 f3
part 5000 frag; part 700 gone; part 900 gonelong; part 300 gone2
m() { "$1" -i "$IMG" "${@:2}"; }
m mmd ::/SUB ::/SUB/DEEPER
m mcopy -m hello ::/HELLO.TXT
m mcopy -m longfile "::/SUB/A long file name.txt"
m mcopy -m empty ::/SUB/DEEPER/EMPTY.DAT
m mcopy -m f1 ::/FILL1.BIN
m mcopy -m f2 ::/FILL2.BIN
m mcopy -m f3 ::/FILL3.BIN
m mdel ::/FILL2.BIN
m mcopy -m frag ::/SUB/FRAG.BIN
m mcopy -m hello "::/ÄÖÜ.TXT"
m mcopy -m hello "::/Çafé.txt"
m mcopy -m gone ::/GONE.TXT
m mcopy -m gonelong "::/Deleted long name.txt"
m mcopy -m gone2 ::/SUB/DEEPER/GONE2.TXT
m mdel ::/GONE.TXT "::/Deleted long name.txt" ::/SUB/DEEPER/GONE2.TXT
)";

std::string ImagePath(const std::string& directory) {
  return directory + "/disk.img";
}

std::string ScriptedImage(const std::string& directory, const std::string& make,
                          const std::string& script) {
  const std::string image = ImagePath(directory);
  const std::string env = ToolEnvironment(directory, image);
  if (Shell(env + make) != 0 || Shell(env + script) != 0) return "";
  return image;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string FileText(const std::string& path) {
  const std::vector<uint8_t> bytes = FileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

std::optional<FiwalkVolume> Fiwalk(const std::string& image) {
  const std::string xml = image + ".fiwalk.xml";
  if (Shell("TZ=UTC fiwalk -x " + Quoted(image) + " >" + Quoted(xml)) != 0) return std::nullopt;
  const std::vector<uint8_t> bytes = FileBytes(xml);
  xmlDoc* doc =
      xmlReadMemory(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                    "fiwalk.xml", nullptr, XML_PARSE_NONET);
  if (!doc) return std::nullopt;
  FiwalkVolume volume;
  for (const xmlNode* top = xmlDocGetRootElement(doc)->children; top; top = top->next) {
    if (!Named(top, "volume")) continue;
    for (const xmlNode* child = top->children; child; child = child->next) {
      if (Named(child, "ftype_str")) volume.ftype = Content(child);
      if (Named(child, "block_count")) volume.blockCount = std::stoull(Content(child));
      if (!Named(child, "fileobject")) continue;
      FiwalkFile file = FileOf(child);
      if (Listed(file)) volume.files.push_back(std::move(file));
    }
  }
  xmlFreeDoc(doc);
  return volume;
}

bool SameName(const std::string& fiwalk, const std::string& ours) {
  size_t at = 0;
  for (const char c : fiwalk) {
    if (at >= ours.size()) return false;
    if (c != '^') {
      if (ours[at++] != c) return false;
      continue;
    }
    const auto lead = static_cast<uint8_t>(ours[at]);
    if (lead < 0x80) return false;
    ++at;
    while (at < ours.size() && (static_cast<uint8_t>(ours[at]) & 0xC0) == 0x80) ++at;
  }
  return at == ours.size();
}

}  // namespace mirrox::testing

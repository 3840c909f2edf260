// Script-level values, and what a host says of them.
#include "HostImpl.h"
#include "Texts.h"

namespace host {

// A value that holds a handle is tied to its host by serial number, and each use looks up that
// host and asks its handle table whether the handle is still live. Copying adds a reference and
// release gives one back. The accessors answer with something empty for a dead handle or one of
// another kind, and the descriptive texts are built on top of them.
const char* typeName(Value::Type type) {
  switch (type) {
    case Value::Type::Nil: return "nil";
    case Value::Type::Integer: return "integer";
    case Value::Type::Boolean: return "boolean";
    case Value::Type::Double: return "double";
    case Value::Type::String: return "string";
    case Value::Type::Object: return "object";
    case Value::Type::FolderItem: return "folderitem";
    case Value::Type::MemoryBlock: return "memoryblock";
  }
  return "?";
}

namespace {

// The live header a handle-holding value refers to in its own host, or null.
HandleHeader* liveHeader(const Value& v) {
  if (v.handle() == nullptr) return nullptr;
  Host::Impl* h = hostBySerial(HostAccess::serialOf(v));
  return h == nullptr ? nullptr : h->handles.live(v.handle());
}

}  // namespace

// Runs on a value whose fields already name the handle, and counts this further holder. Without a
// live header the value becomes nil, so that a later release drops no reference it never took. A
// value without a handle would turn nil too, so integers and the like must not come here.
void Value::retainCopy() {
  HandleHeader* hh = liveHeader(*this);
  if (hh != nullptr) {
    ++hh->refs;
  } else {
    handle_ = nullptr;
    type_ = Type::Nil;
  }
}

void Value::release() {
  if (handle_ == nullptr) return;
  Host::Impl* h = hostBySerial(hostSerial_);
  // When the host is gone, there is no count to lower and the pointer is merely forgotten.
  // Clearing it below makes a second release return at once.
  if (h != nullptr) h->handles.unlockRaw(handle_, "Value", false);
  handle_ = nullptr;
  type_ = Type::Nil;
}

std::string Value::bytes() const {
  HandleHeader* hh = liveHeader(*this);
  if (hh == nullptr) return {};
  if (hh->kind == HandleKind::String) return static_cast<StringHandle*>(hh)->bytes;
  if (hh->kind == HandleKind::MemoryBlock) {
    auto* m = static_cast<MemoryBlockHandle*>(hh);
    // The size is passed explicitly, so zero bytes inside the block are kept.
    return std::string(reinterpret_cast<const char*>(m->data.get()), static_cast<size_t>(m->size));
  }
  return {};
}

uint32_t Value::encoding() const {
  HandleHeader* hh = liveHeader(*this);
  return hh != nullptr && hh->kind == HandleKind::String ? static_cast<StringHandle*>(hh)->encoding : kEncodingNone;
}

std::string Value::path() const {
  HandleHeader* hh = liveHeader(*this);
  return hh != nullptr && hh->kind == HandleKind::FolderItem ? static_cast<FolderItemHandle*>(hh)->path : "";
}

std::string Value::className() const {
  HandleHeader* hh = liveHeader(*this);
  return hh != nullptr && hh->kind == HandleKind::Object ? static_cast<ObjectHandle*>(hh)->cls->info.name : "";
}

std::string Value::describe() const {
  switch (type_) {
    case Type::Nil: return "nil";
    case Type::Integer: return std::to_string(integer_);
    case Type::Boolean: return boolean_ ? "true" : "false";
    case Type::Double: return formatDouble(real_);
    case Type::String: return quoteBytes(bytes());
    case Type::Object: {
      HandleHeader* hh = liveHeader(*this);
      // Class "Timer" with id 7 gives "Timer#7"; a dead handle gives "#?", as className() is then
      // empty.
      return className() + "#" + (hh ? std::to_string(hh->id) : std::string("?"));
    }
    case Type::FolderItem: return "folderitem(" + path() + ")";
    case Type::MemoryBlock: return "memoryblock(" + quoteBytes(bytes(), 16) + ")";
  }
  return "?";
}

std::string Host::Impl::typeOf(const Value& v) {
  if (v.type() == Value::Type::Object) {
    // Asks this host's own table, without the serial; an object not live there is called just
    // "object".
    HandleHeader* h = handles.live(v.handle());
    if (h != nullptr) return static_cast<ObjectHandle*>(h)->cls->info.name;
  }
  return typeName(v.type());
}

std::string Host::Impl::argTypes(std::span<const Value> args) {
  // Two arguments give "(integer, string)", none give "()".
  std::string s = "(";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) s += ", ";
    s += typeOf(args[i]);
  }
  return s + ")";
}

}  // namespace host

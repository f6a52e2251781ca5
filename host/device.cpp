// SPDX-License-Identifier: MIT
#include "host/device.h"

#include <algorithm>
#include <type_traits>
#include <vector>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "host/shader_code_check.h"
#include "platform/d3d12/native.h"

namespace brelmo::sim {

using namespace reshade::api;

// Plays a graphics device and its command lists without a GPU: calls that create, destroy, bind or
// draw are turned into lines of text that a caller can read back, and new objects get made-up
// handles. The device keeps live pipelines and the bytes of resources in maps guarded by mutex_,
// which Record also takes. Command lists note calls only while their recording flag is set. For
// Direct3D 12, layouts are checked against the root signature rules, and a command list hands out
// a small native object with its own function table. A call to a slot that is not served prints
// its name and aborts the process.
void Unserved(const char* method, int slot) {
  std::fprintf(stderr, "unserved slot %s (%d)\n", method, slot);
  std::fflush(stderr);
  std::abort();
}

// The buffer fits exactly: two characters of prefix, 16 zero-padded digits and the terminator. The
// fixed width makes equal handles equal as text, so 0x100 reads 0x0000000000000100 everywhere in
// the call list.
std::string HandleText(std::uint64_t handle) {
  char text[19];
  std::snprintf(text, sizeof(text), "0x%016llx", static_cast<unsigned long long>(handle));
  return text;
}

namespace {
// Joins the values in decimal with ", " between them. Everything is widened to unsigned 64 bits,
// so signed arguments have to be formatted elsewhere.
std::string Args(std::initializer_list<std::uint64_t> values) {
  std::ostringstream out;
  bool first = true;
  for (std::uint64_t v : values) {
    if (!first) out << ", ";
    first = false;
    out << v;
  }
  return out.str();
}
}  // namespace

// Takes mutex_ itself, so a method must have released the lock before it calls this.
void Device::Record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// Returns a copy made under the lock, so calls recorded later do not disturb a list the caller is
// reading.
std::vector<std::string> Device::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void Device::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::size_t Device::LivePipelines() const {
  std::lock_guard lock(mutex_);
  return pipelines_.size();
}

// Textures count too: create_resource stores an entry for them as well, with no bytes in it.
std::size_t Device::LiveResources() const {
  std::lock_guard lock(mutex_);
  return buffers_.size();
}

bool Device::create_pipeline(pipeline_layout layout, std::uint32_t subobject_count,
                             const pipeline_subobject* subobjects, pipeline* out) {
  // The hook runs before any check, so it also sees the attempts that are about to fail.
  if (on_create_pipeline) on_create_pipeline(layout, subobject_count, subobjects);
  const char* refusal = PipelineCodeRefusal(api_, subobject_count, subobjects);
  // Three causes end here: a failure requested through the flag, code that the check refuses, and
  // a missing output. Only a refusal adds its reason to the recorded line.
  if (fail_create_pipeline || refusal != nullptr || out == nullptr) {
    Record("create_pipeline(" + HandleText(layout.handle) + ", " + std::to_string(subobject_count) + ") failed" +
           (refusal != nullptr ? std::string(": ") + refusal : std::string()));
    // Clears the output so that the caller is not left with an old handle after a failure.
    if (out != nullptr) *out = {};
    return false;
  }
  out->handle = NewHandle();
  {
    // The block ends before Record is called, which locks the same mutex; holding it across that
    // call could deadlock.
    std::lock_guard lock(mutex_);
    pipelines_[out->handle] = 1;
  }
  Record("create_pipeline(" + HandleText(layout.handle) + ", " + std::to_string(subobject_count) + ") -> " +
         HandleText(out->handle));
  return true;
}

void Device::destroy_pipeline(pipeline handle) {
  {
    std::lock_guard lock(mutex_);
    // Erasing an unknown handle changes nothing, yet the call is still recorded.
    pipelines_.erase(handle.handle);
  }
  Record("destroy_pipeline(" + HandleText(handle.handle) + ")");
}

namespace {

// Direct3D 12's rules for a root signature, as its driver checks them when the layout is made:
// at most 64 DWORDs (root constants 1 per value, root descriptors 2, tables 1; static samplers
// nothing), and no register of one kind bound twice in one space for overlapping visibility.
constexpr std::uint64_t D3D12_ROOT_DWORD_LIMIT = 64;
// A range with this count has no upper end; AddUses gives it one beyond every 32-bit register
// index.
constexpr std::uint32_t UNBOUNDED = 0xFFFFFFFF;

// One binding of registers: its kind (b, t, u or s), space, first and end register, and the
// stages it is visible to as Direct3D 12 sees them (one stage, or all).
struct RegisterUse {
  char kind;
  std::uint32_t space;
  // 64 bits wide, so that adding a count to a high register index cannot wrap.
  std::uint64_t first;
  // One past the last register, so the range is half-open.
  std::uint64_t end;
  std::uint32_t stages;
  // Index of the layout parameter it came from, needed only to name it in the fault text.
  std::uint32_t param;
};

// Types that are not listed count as 't', so a type that binds another kind of register needs its
// own case here.
char RegisterKind(descriptor_type type) {
  switch (type) {
    case descriptor_type::sampler: return 's';
    case descriptor_type::constant_buffer: return 'b';
    case descriptor_type::texture_unordered_access_view:
    case descriptor_type::buffer_unordered_access_view:
    case descriptor_type::shader_storage_buffer: return 'u';
    default: return 't';
  }
}

std::uint32_t D3D12Stages(shader_stage visibility) {
  const std::uint32_t v = +visibility;
  // v & (v - 1) clears the lowest set bit, so it is zero only for a single bit or none. 0x10 stays
  // 0x10; 0x11 has two bits and 0x20 lies outside the low five, so both become all stages, as does
  // 0.
  const bool one_stage = v != 0 && (v & (v - 1)) == 0 && (v & 0x1f) != 0;
  return one_stage ? v : 0xFFFFFFFF;
}

// These types can sit in the root signature directly; RangesCost charges 2 DWORDs for one instead
// of the 1 of a table.
bool IsRootDescriptor(descriptor_type type) {
  return type == descriptor_type::buffer_shader_resource_view ||
         type == descriptor_type::buffer_unordered_access_view || type == descriptor_type::constant_buffer ||
         type == descriptor_type::acceleration_structure;
}

// A template because plain ranges and ranges with static samplers are different types with the
// same register fields. An empty range binds nothing and adds no use.
template <typename Range>
void AddUses(std::vector<RegisterUse>& uses, const Range& range, std::uint32_t param) {
  if (range.count == 0) return;
  // Index 3 with count 2 gives the registers from 3 up to, but not including, 5. The widening
  // comes before the addition, and 1 << 33 is above any end that a finite count can reach.
  const std::uint64_t end =
      range.count == UNBOUNDED ? std::uint64_t{1} << 33 : std::uint64_t{range.dx_register_index} + range.count;
  uses.push_back({RegisterKind(range.type), range.dx_register_space, range.dx_register_index, end,
                  D3D12Stages(range.visibility), param});
}

// The DWORDs of a parameter over `ranges`; a lone buffer descriptor outside a table is a root one.
template <typename Range>
std::uint64_t RangesCost(const Range* ranges, std::uint32_t count, bool push) {
  if (count == 0 || ranges == nullptr || ranges[0].count == 0) return 0;
  // One pushed constant buffer at binding 0 costs 2; the same with a count of 2 is no longer a
  // lone descriptor and is priced as a table, at 1.
  if (push && count == 1 && ranges[0].count == 1 && ranges[0].binding == 0 && IsRootDescriptor(ranges[0].type)) {
    return 2;
  }
  // A table costs 1 however many ranges it has, so the first range that needs one settles it.
  for (std::uint32_t r = 0; r < count; ++r) {
    // Sampler ranges that bring their static samplers need no table, so a parameter made only of
    // those falls through to 0. The branch is resolved at compile time because only this range
    // type is asked for static_samplers.
    if constexpr (std::is_same_v<Range, descriptor_range_with_static_samplers>) {
      if (ranges[r].count != 0 && (ranges[r].type != descriptor_type::sampler || ranges[r].static_samplers == nullptr))
        return 1;
    } else {
      if (ranges[r].count != 0) return 1;
    }
  }
  return 0;
}

std::uint64_t ParamCost(const pipeline_layout_param& p) {
  switch (p.type) {
    // Each value takes one DWORD, so 12 constants cost 12.
    case pipeline_layout_param_type::push_constants: return p.push_constants.count;
    // Passes the single range as an array of one, so that it follows the same pricing as the range
    // lists.
    case pipeline_layout_param_type::push_descriptors: return RangesCost(&p.push_descriptors, 1, true);
    case pipeline_layout_param_type::descriptor_table:
    case pipeline_layout_param_type::push_descriptors_with_ranges:
      return RangesCost(p.descriptor_table.ranges, p.descriptor_table.count,
                        p.type == pipeline_layout_param_type::push_descriptors_with_ranges);
    case pipeline_layout_param_type::descriptor_table_with_static_samplers:
    case pipeline_layout_param_type::push_descriptors_with_static_samplers:
      return RangesCost(p.descriptor_table_with_static_samplers.ranges, p.descriptor_table_with_static_samplers.count,
                        p.type == pipeline_layout_param_type::push_descriptors_with_static_samplers);
    default: return 0;
  }
}

// Collects what a parameter binds, apart from what it costs: static samplers are free in ParamCost
// but still occupy their registers here.
void ParamUses(std::vector<RegisterUse>& uses, const pipeline_layout_param& p, std::uint32_t i) {
  switch (p.type) {
    case pipeline_layout_param_type::push_constants:
      // All the constants of a parameter share one 'b' register, whatever their number, so the use
      // is a single register wide.
      if (p.push_constants.count != 0) {
        uses.push_back({'b', p.push_constants.dx_register_space, p.push_constants.dx_register_index,
                        std::uint64_t{p.push_constants.dx_register_index} + 1, D3D12Stages(p.push_constants.visibility),
                        i});
      }
      break;
    case pipeline_layout_param_type::push_descriptors: AddUses(uses, p.push_descriptors, i); break;
    case pipeline_layout_param_type::descriptor_table:
    case pipeline_layout_param_type::push_descriptors_with_ranges:
      // The null test is in the loop condition, so a missing range list binds nothing whatever its
      // count says.
      for (std::uint32_t r = 0; p.descriptor_table.ranges != nullptr && r < p.descriptor_table.count; ++r)
        AddUses(uses, p.descriptor_table.ranges[r], i);
      break;
    case pipeline_layout_param_type::descriptor_table_with_static_samplers:
    case pipeline_layout_param_type::push_descriptors_with_static_samplers: {
      const auto& t = p.descriptor_table_with_static_samplers;
      for (std::uint32_t r = 0; t.ranges != nullptr && r < t.count; ++r) AddUses(uses, t.ranges[r], i);
      break;
    }
    default: break;
  }
}

}  // namespace

// Returns an empty text when the layout is acceptable, otherwise the first fault found; the size
// is judged before the registers. 62 constants and one root descriptor make 64 DWORDs and pass,
// while one more constant makes 65 and is refused.
std::string D3D12LayoutFault(std::uint32_t param_count, const pipeline_layout_param* params) {
  std::uint64_t dwords = 0;
  std::vector<RegisterUse> uses;
  for (std::uint32_t i = 0; params != nullptr && i < param_count; ++i) {
    dwords += ParamCost(params[i]);
    ParamUses(uses, params[i], i);
  }
  if (dwords > D3D12_ROOT_DWORD_LIMIT) return std::to_string(dwords) + " DWORDs, more than 64";
  for (std::size_t a = 0; a < uses.size(); ++a) {
    // Every pair is compared once, including ranges of the same parameter, so the text can name
    // one parameter twice.
    for (std::size_t b = a + 1; b < uses.size(); ++b) {
      const RegisterUse& x = uses[a];
      const RegisterUse& y = uses[b];
      // Registers clash only within the same kind and space and with a stage in common; a use
      // visible to all stages meets every single stage.
      if (x.kind != y.kind || x.space != y.space || (x.stages & y.stages) == 0) continue;
      // Half-open ranges that merely touch, such as 0 to 2 and 2 to 3, do not overlap.
      if (x.first < y.end && y.first < x.end) {
        // The larger of the two starts is the first shared register: 0 to 4 against 2 to 3 is
        // reported at register 2.
        return std::string("parameters ") + std::to_string(x.param) + " and " + std::to_string(y.param) +
               " both bind " + x.kind + std::to_string(std::max(x.first, y.first)) + " in space " +
               std::to_string(x.space);
      }
    }
  }
  return {};
}

bool Device::create_pipeline_layout(std::uint32_t param_count, const pipeline_layout_param* params,
                                    pipeline_layout* out) {
  // As with pipelines, the hook comes first and so sees layouts that are then failed or refused.
  if (on_create_pipeline_layout) on_create_pipeline_layout(param_count, params);
  if (fail_create_pipeline_layout || out == nullptr) {
    Record("create_pipeline_layout(" + std::to_string(param_count) + ") failed");
    if (out != nullptr) *out = {};
    return false;
  }
  // The driver refuses a root signature past its rules: so does this device, loudly.
  if (api_ == device_api::d3d12) {
    // The output is known to be non-null by now, so the refusal can clear it. Other device APIs
    // skip this check.
    if (std::string fault = D3D12LayoutFault(param_count, params); !fault.empty()) {
      Record("create_pipeline_layout(" + std::to_string(param_count) + ") refused: " + fault);
      // Counted apart from the failures requested by flag, which leave this number alone.
      refused_layouts.fetch_add(1);
      *out = {};
      return false;
    }
  }
  out->handle = NewHandle();
  Record("create_pipeline_layout(" + std::to_string(param_count) + ") -> " + HandleText(out->handle));
  return true;
}

void Device::destroy_pipeline_layout(pipeline_layout handle) {
  // Layouts are not kept in a map, so there is nothing to release, only the call to note.
  Record("destroy_pipeline_layout(" + HandleText(handle.handle) + ")");
}

bool Device::allocate_descriptor_tables(std::uint32_t count, pipeline_layout layout, std::uint32_t layout_param,
                                        descriptor_table* out_tables) {
  // All or nothing: on failure the whole output array is cleared, provided there is one.
  if (fail_allocate_descriptor_tables || out_tables == nullptr) {
    Record("allocate_descriptor_tables(" + std::to_string(count) + ", " + HandleText(layout.handle) + ", " +
           std::to_string(layout_param) + ") failed");
    for (std::uint32_t i = 0; out_tables != nullptr && i < count; ++i) out_tables[i] = {};
    return false;
  }
  std::string handles;
  for (std::uint32_t i = 0; i < count; ++i) {
    out_tables[i].handle = NewHandle();
    // The parentheses choose the separator first; it is then joined to the std::string from
    // HandleText.
    handles += (i ? ", " : "") + HandleText(out_tables[i].handle);
  }
  Record("allocate_descriptor_tables(" + std::to_string(count) + ", " + HandleText(layout.handle) + ", " +
         std::to_string(layout_param) + ") -> " + handles);
  return true;
}

void Device::free_descriptor_tables(std::uint32_t count, const descriptor_table* tables) {
  std::string handles;
  for (std::uint32_t i = 0; tables != nullptr && i < count; ++i)
    handles += (i ? ", " : "") + HandleText(tables[i].handle);
  Record("free_descriptor_tables(" + std::to_string(count) + ", " + handles + ")");
}

void Device::get_descriptor_heap_offset(descriptor_table table, std::uint32_t binding, std::uint32_t array_offset,
                                        descriptor_heap* out_heap, std::uint32_t* out_offset) const {
  // Any non-null table lies in heap 1, and a null table gives heap 0. The query is not recorded.
  if (out_heap != nullptr) out_heap->handle = table.handle == 0 ? 0 : 1;
  // Derived from the arguments alone, so repeated queries agree. Table 0x300 with binding 2 and
  // array offset 1 gives 3 * 4096 + 2 * 64 + 1 = 12417.
  if (out_offset != nullptr) {
    *out_offset = static_cast<std::uint32_t>((table.handle / 0x100) * 4096 + binding * 64 + array_offset);
  }
}

void Device::update_descriptor_tables(std::uint32_t count, const descriptor_table_update* updates) {
  std::string text = "update_descriptor_tables(" + std::to_string(count);
  for (std::uint32_t i = 0; updates != nullptr && i < count; ++i) {
    // Notes where each update goes, how many descriptors it has and their type as a number; the
    // descriptors themselves are not read.
    text += ", {" + HandleText(updates[i].table.handle) + ", " +
            Args({updates[i].binding, updates[i].array_offset, updates[i].count,
                  static_cast<std::uint64_t>(updates[i].type)}) +
            "}";
  }
  Record(text + ")");
}

bool Device::create_resource(const resource_desc& desc, const subresource_data* initial_data, resource_usage,
                             resource* out, void**) {
  // Only buffers have a size here; other resources are stored with zero bytes.
  const std::uint64_t size = desc.type == resource_type::buffer ? desc.buffer.size : 0;
  if (fail_create_resource || out == nullptr) {
    Record("create_resource(" + std::to_string(size) + ") failed");
    if (out != nullptr) *out = {};
    return false;
  }
  out->handle = NewHandle();
  std::vector<std::uint8_t> bytes(size);
  // Copies the full buffer size, so initial data must be at least that long. Without it the buffer
  // starts out zeroed.
  if (initial_data != nullptr && initial_data->data != nullptr && !bytes.empty()) {
    std::memcpy(bytes.data(), initial_data->data, bytes.size());
  }
  {
    std::lock_guard lock(mutex_);
    buffers_[out->handle] = std::move(bytes);
  }
  Record("create_resource(" + std::to_string(size) + ") -> " + HandleText(out->handle));
  return true;
}

void Device::destroy_resource(resource handle) {
  {
    std::lock_guard lock(mutex_);
    buffers_.erase(handle.handle);
  }
  Record("destroy_resource(" + HandleText(handle.handle) + ")");
}

bool Device::map_buffer_region(resource buffer, std::uint64_t offset, std::uint64_t size, map_access, void** out_data) {
  std::lock_guard lock(mutex_);
  auto it = buffers_.find(buffer.handle);
  // A size of UINT64_MAX means up to the end, so it skips the length test. An offset equal to the
  // buffer's size is accepted.
  if (it == buffers_.end() || out_data == nullptr || offset > it->second.size() ||
      (size != UINT64_MAX && offset + size > it->second.size())) {
    if (out_data != nullptr) *out_data = nullptr;
    return false;
  }
  *out_data = it->second.data() + offset;
  // The pointer leads straight into the stored bytes and dies with destroy_resource. The lock
  // covers only the lookup, so writes through the pointer are not guarded against a reader on
  // another thread.
  return true;
}

// Nothing to copy back: writes through the mapped pointer are already in the bytes that
// BufferContents returns.
void Device::unmap_buffer_region(resource) {}

std::uint64_t Device::get_resource_view_gpu_address(resource_view view) const {
  // A null view has address 0; others differ from one another as their handles do.
  return view.handle == 0 ? 0 : GPU_ADDRESS_BASE + view.handle;
}

std::vector<std::uint8_t> Device::BufferContents(resource buffer) const {
  std::lock_guard lock(mutex_);
  auto it = buffers_.find(buffer.handle);
  // An unknown or destroyed handle gives an empty vector, just like a resource without bytes.
  return it == buffers_.end() ? std::vector<std::uint8_t>{} : it->second;
}

namespace {
void NativeSetGraphicsRootUnorderedAccessView(void* self, std::uint32_t root_parameter_index,
                                              std::uint64_t buffer_location) {
  // self is the native object from get_native, and its owner leads back to the command list whose
  // flag and call list are used.
  if (!static_cast<NativeD3D12CommandList*>(self)->owner->recording) return;
  static_cast<NativeD3D12CommandList*>(self)->owner->Record("SetGraphicsRootUnorderedAccessView(" +
                                                            std::to_string(root_parameter_index) + ", " +
                                                            HandleText(buffer_location) + ")");
}

struct NativeFunctionTable {
  // Just long enough to reach the one served slot; the entries before it stay null, so calling
  // them is not supported.
  void* slots[d3d12::SET_GRAPHICS_ROOT_UNORDERED_ACCESS_VIEW_SLOT + 1] = {};
  NativeFunctionTable() {
    slots[d3d12::SET_GRAPHICS_ROOT_UNORDERED_ACCESS_VIEW_SLOT] =
        reinterpret_cast<void*>(&NativeSetGraphicsRootUnorderedAccessView);
  }
};
// One constant table serves every command list, since what differs between them is the owner in
// the native object.
const NativeFunctionTable NATIVE_FUNCTION_TABLE;
}  // namespace

// The native object stores this as its owner, so the command list must stay at its address while
// the native pointer is in use.
CommandList::CommandList(Device* device) : device_(device), native_{NATIVE_FUNCTION_TABLE.slots, this} {}

std::uint64_t CommandList::get_native() const {
  // Code for Direct3D 12 calls through the function table, so it gets the object that begins with
  // one; for other APIs the value is just the list's own address.
  if (device_ != nullptr && device_->get_api() == device_api::d3d12) return reinterpret_cast<std::uintptr_t>(&native_);
  return reinterpret_cast<std::uintptr_t>(this);
}

void CommandList::bind_pipeline(pipeline_stage stages, pipeline handle) {
  // While recording is off, the call leaves no trace; the same guard opens the other command
  // methods below.
  if (!recording) return;
  Record("bind_pipeline(" + Args({+stages}) + ", " + HandleText(handle.handle) + ")");
}

void CommandList::push_constants(shader_stage stages, pipeline_layout layout, std::uint32_t layout_param,
                                 std::uint32_t first, std::uint32_t count, const void* values) {
  if (!recording) return;
  std::string text = "push_constants(" + Args({+stages}) + ", " + HandleText(layout.handle) + ", " +
                     Args({layout_param, first, count}) + ", [";
  // The values are read as 32-bit words and printed as raw bits, so a float 1.0 shows as 3f800000.
  // Null values give empty brackets.
  const auto* words = static_cast<const std::uint32_t*>(values);
  for (std::uint32_t i = 0; words != nullptr && i < count; ++i) {
    // The longest piece is a space, eight digits and the terminator, 10 characters.
    char word[12];
    std::snprintf(word, sizeof(word), "%s%08x", i ? " " : "", words[i]);
    text += word;
  }
  Record(text + "])");
}

void CommandList::push_descriptors(shader_stage stages, pipeline_layout layout, std::uint32_t layout_param,
                                   const descriptor_table_update& update) {
  if (!recording) return;
  Record(
      "push_descriptors(" + Args({+stages}) + ", " + HandleText(layout.handle) + ", " +
      Args({layout_param, update.binding, update.array_offset, update.count, static_cast<std::uint64_t>(update.type)}) +
      ")");
}

void CommandList::bind_descriptor_tables(shader_stage stages, pipeline_layout layout, std::uint32_t first,
                                         std::uint32_t count, const descriptor_table* tables) {
  if (!recording) return;
  std::string text =
      "bind_descriptor_tables(" + Args({+stages}) + ", " + HandleText(layout.handle) + ", " + Args({first, count});
  for (std::uint32_t i = 0; tables != nullptr && i < count; ++i) text += ", " + HandleText(tables[i].handle);
  Record(text + ")");
}

void CommandList::draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                       std::uint32_t first_instance) {
  if (!recording) return;
  Record("draw(" + Args({vertex_count, instance_count, first_vertex, first_instance}) + ")");
}

void CommandList::draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                               std::int32_t vertex_offset, std::uint32_t first_instance) {
  if (!recording) return;
  // The vertex offset is signed and may be negative, so it bypasses Args and is written as is, -1
  // as "-1".
  Record("draw_indexed(" + Args({index_count, instance_count, first_index}) + ", " + std::to_string(vertex_offset) +
         ", " + std::to_string(first_instance) + ")");
}

void CommandList::dispatch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  if (!recording) return;
  Record("dispatch(" + Args({x, y, z}) + ")");
}

void CommandList::dispatch_mesh(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  if (!recording) return;
  Record("dispatch_mesh(" + Args({x, y, z}) + ")");
}

void CommandList::draw_or_dispatch_indirect(indirect_command type, resource buffer, std::uint64_t offset,
                                            std::uint32_t draw_count, std::uint32_t stride) {
  if (!recording) return;
  // Only the buffer's handle and the layout of the arguments are noted; the draw arguments inside
  // the buffer are not read.
  Record("draw_or_dispatch_indirect(" + Args({static_cast<std::uint64_t>(type)}) + ", " + HandleText(buffer.handle) +
         ", " + Args({offset, draw_count, stride}) + ")");
}

}  // namespace brelmo::sim

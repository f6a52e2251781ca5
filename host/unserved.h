// SPDX-License-Identifier: MIT
#pragma once
// Bases of the simulated host's objects: every slot of the host's interface, each failing loudly
// with its class and slot. A simulated object overrides what it serves, so a call into a wrong
// slot stops the program instead of passing a test. Written from platform/reshade/device.h; a
// slot missing here leaves the simulated objects abstract.
#include <cstddef>
#include <cstdint>

#include "platform/reshade/device.h"

namespace brelmo::sim {

// Prints "unserved slot <class>::<method> (<slot>)" to stderr and aborts.
[[noreturn]] void Unserved(const char* method, int slot);

namespace unserved {
using namespace reshade;
using namespace reshade::api;

// Slot numbers count from 0 through the whole interface, inherited methods first: api_object holds
// 0 to 2 and the device's own methods hold 3 to 43. The override keyword ties each signature to
// the interface at compile time, but the name and number passed to Unserved are plain arguments
// that the compiler does not compare with anything. If the interface gained a method right after
// slot 10, the numbers 11 to 43 here would each have to go up by one. The enclosing namespace
// confines the reshade using directives, so those names do not spill into brelmo::sim.
class UnservedDevice : public reshade::api::device {
 public:
  // No return value is needed because Unserved is [[noreturn]]; without that attribute the
  // non-void bodies would run off their end. The text names the interface that declares the
  // method, so all three classes print the same "api_object::get_native (0)", and telling which
  // object was called takes a debugger or a stack trace.
  std::uint64_t get_native() const override { Unserved("api_object::get_native", 0); }
  // The bound in guid[16] is documentation only: the parameter is really a pointer, and the
  // compiler does not check the length of what is passed. The output value stays unwritten, since
  // control does not come back to the caller.
  void get_private_data(const std::uint8_t /*guid*/[16], std::uint64_t* /*data*/) const override {
    Unserved("api_object::get_private_data", 1);
  }
  // The const on the by-value data parameter is not part of the signature, so a simulated object
  // may drop it in its own override and still fill this slot.
  void set_private_data(const std::uint8_t /*guid*/[16], const std::uint64_t /*data*/) override {
    Unserved("api_object::set_private_data", 2);
  }
  // This is the first slot of the device's own. In the command list and the effect runtime, slot 3
  // is device_object::get_device instead, so a bare number means nothing without the interface
  // name beside it.
  device_api get_api() const override { Unserved("device::get_api", 3); }
  // A default answer of false would read as "not supported" and quietly steer the caller onto
  // another path. Aborting forces the simulated device to state its answer on purpose.
  bool check_capability(device_caps /*capability*/) const override { Unserved("device::check_capability", 4); }
  bool check_format_support(api::format /*format*/, resource_usage /*usage*/) const override {
    Unserved("device::check_format_support", 5);
  }
  // A bool result already has a meaning to the caller, namely success or failure. Stopping here
  // keeps "the simulation does not serve this" apart from "the simulation served it and the
  // creation failed". The message for this slot reads "unserved slot device::create_sampler (6)".
  bool create_sampler(const sampler_desc& /*desc*/, api::sampler* /*out_sampler*/) override {
    Unserved("device::create_sampler", 6);
  }
  // Creation and destruction are separate slots, here 6 and 7. A simulated device that serves only
  // the first lets the caller get a sampler and then stops the program when it is released, so
  // override both together.
  void destroy_sampler(api::sampler /*sampler*/) override { Unserved("device::destroy_sampler", 7); }
  // There are two outputs, the resource and the optional-looking shared handle pointer. An
  // override receives both exactly as the caller passed them, because nothing in this base
  // inspects arguments first.
  bool create_resource(const resource_desc& /*desc*/, const subresource_data* /*initial_data*/,
                       resource_usage /*initial_state*/, api::resource* /*out_resource*/,
                       void** /*shared_handle*/) override {
    Unserved("device::create_resource", 8);
  }
  void destroy_resource(api::resource /*resource*/) override { Unserved("device::destroy_resource", 9); }
  // Declaring this override hides every base function of the same name, including the by-value
  // form, which is why the class ends with using-declarations. The same hiding happens again one
  // level down: a simulated device that overrides this method needs its own using-declaration if
  // it is to be called by value through its own type.
  resource_desc* get_resource_desc(resource_desc* /*out*/, api::resource /*resource*/) const override {
    Unserved("device::get_resource_desc", 10);
  }
  // A view is made from an existing resource, so a simulated device that serves this slot normally
  // has to keep the link between the two if it also serves slot 13, which goes from a view back to
  // its resource.
  bool create_resource_view(api::resource /*resource*/, resource_usage /*usage_type*/,
                            const resource_view_desc& /*desc*/, resource_view* /*out_view*/) override {
    Unserved("device::create_resource_view", 11);
  }
  void destroy_resource_view(resource_view /*view*/) override { Unserved("device::destroy_resource_view", 12); }
  // This has the same out-pointer shape as slot 10: the result type is a pointer as well as the
  // first parameter. An override has to supply both, and the by-value form is again brought back
  // by a using-declaration below.
  api::resource* get_resource_from_view(api::resource* /*out*/, resource_view /*view*/) const override {
    Unserved("device::get_resource_from_view", 13);
  }
  resource_view_desc* get_resource_view_desc(resource_view_desc* /*out*/, resource_view /*view*/) const override {
    Unserved("device::get_resource_view_desc", 14);
  }
  // Mapping hands memory to the caller through out_data. Because the stub aborts before returning,
  // a caller cannot go on to write through a pointer that was left unset.
  bool map_buffer_region(api::resource /*resource*/, std::uint64_t /*offset*/, std::uint64_t /*size*/,
                         map_access /*access*/, void** /*out_data*/) override {
    Unserved("device::map_buffer_region", 15);
  }
  // Unmapping takes only the resource, with no offset or size. A simulated device that serves slot
  // 15 must therefore remember by resource what it mapped if it has anything to write back here.
  void unmap_buffer_region(api::resource /*resource*/) override { Unserved("device::unmap_buffer_region", 16); }
  bool map_texture_region(api::resource /*resource*/, std::uint32_t /*subresource*/, const subresource_box* /*box*/,
                          map_access /*access*/, subresource_data* /*out_data*/) override {
    Unserved("device::map_texture_region", 17);
  }
  // Unlike the buffer form in slot 16, this one also takes the subresource, so mappings of several
  // subresources of one texture can be told apart.
  void unmap_texture_region(api::resource /*resource*/, std::uint32_t /*subresource*/) override {
    Unserved("device::unmap_texture_region", 18);
  }
  // The command list declares a method with the same name and parameters at its own slot 44. The
  // interface prefix in the message is what separates the two: "device::update_buffer_region (19)"
  // against "command_list::update_buffer_region (44)".
  void update_buffer_region(const void* /*data*/, api::resource /*dest*/, std::uint64_t /*dest_offset*/,
                            std::uint64_t /*size*/) override {
    Unserved("device::update_buffer_region", 19);
  }
  void update_texture_region(const subresource_data& /*data*/, api::resource /*dest*/,
                             std::uint32_t /*dest_subresource*/, const subresource_box* /*dest_box*/) override {
    Unserved("device::update_texture_region", 20);
  }
  // The subobjects come as a pointer and a separate count, so an override must take the length
  // from subobject_count and not look for an end marker.
  bool create_pipeline(pipeline_layout /*layout*/, std::uint32_t /*subobject_count*/,
                       const pipeline_subobject* /*subobjects*/, api::pipeline* /*out_pipeline*/) override {
    Unserved("device::create_pipeline", 21);
  }
  void destroy_pipeline(api::pipeline /*pipeline*/) override { Unserved("device::destroy_pipeline", 22); }
  // The layout made here is passed to other slots, among them 21 for pipelines and 25 for
  // descriptor tables. Serving either of those usually means serving this one as well.
  bool create_pipeline_layout(std::uint32_t /*param_count*/, const pipeline_layout_param* /*params*/,
                              pipeline_layout* /*out_layout*/) override {
    Unserved("device::create_pipeline_layout", 23);
  }
  void destroy_pipeline_layout(pipeline_layout /*layout*/) override { Unserved("device::destroy_pipeline_layout", 24); }
  // One call fills an array of count tables, and slot 26 frees an array in the same way. The
  // counts of the two calls need not match as far as the signatures go, so an override that keeps
  // track should do so per table and not per call.
  bool allocate_descriptor_tables(std::uint32_t /*count*/, pipeline_layout /*layout*/, std::uint32_t /*param*/,
                                  descriptor_table* /*out_tables*/) override {
    Unserved("device::allocate_descriptor_tables", 25);
  }
  void free_descriptor_tables(std::uint32_t /*count*/, const descriptor_table* /*tables*/) override {
    Unserved("device::free_descriptor_tables", 26);
  }
  // This is a const query with two outputs, the heap and the offset. An override must keep the
  // const, or it would no longer match the interface and the override keyword would reject it.
  void get_descriptor_heap_offset(descriptor_table /*table*/, std::uint32_t /*binding*/, std::uint32_t /*array_offset*/,
                                  descriptor_heap* /*out_heap*/, std::uint32_t* /*out_offset*/) const override {
    Unserved("device::get_descriptor_heap_offset", 27);
  }
  void copy_descriptor_tables(std::uint32_t /*count*/, const descriptor_table_copy* /*copies*/) override {
    Unserved("device::copy_descriptor_tables", 28);
  }
  // A silent no-op here would drop descriptor writes, and the effect would show only later, at a
  // draw far from the cause. Stopping at the call points straight at it.
  void update_descriptor_tables(std::uint32_t /*count*/, const descriptor_table_update* /*updates*/) override {
    Unserved("device::update_descriptor_tables", 29);
  }
  bool create_query_heap(query_type /*type*/, std::uint32_t /*count*/, query_heap* /*out_heap*/) override {
    Unserved("device::create_query_heap", 30);
  }
  void destroy_query_heap(query_heap /*heap*/) override { Unserved("device::destroy_query_heap", 31); }
  // The results parameter is untyped, and stride sets the distance between entries. An override
  // that fills it must step by stride bytes and not by the size of whatever value it writes.
  bool get_query_heap_results(query_heap /*heap*/, std::uint32_t /*first*/, std::uint32_t /*count*/, void* /*results*/,
                              std::uint32_t /*stride*/) override {
    Unserved("device::get_query_heap_results", 32);
  }
  // Even a purely descriptive call such as naming a resource is fatal until it is overridden. An
  // add-on that labels its resources therefore needs a simulated device that serves this slot, if
  // only with an empty body.
  void set_resource_name(api::resource /*resource*/, const char* /*name*/) override {
    Unserved("device::set_resource_name", 33);
  }
  void set_resource_view_name(resource_view /*view*/, const char* /*name*/) override {
    Unserved("device::set_resource_view_name", 34);
  }
  // The fence methods run from slot 35 to 39: create, destroy, read the completed value, wait and
  // signal. They share state, so a simulated fence has to store the signalled value where both
  // slot 37 and slot 38 can see it.
  bool create_fence(std::uint64_t /*initial_value*/, fence_flags /*flags*/, api::fence* /*out_fence*/,
                    void** /*shared_handle*/) override {
    Unserved("device::create_fence", 35);
  }
  void destroy_fence(api::fence /*fence*/) override { Unserved("device::destroy_fence", 36); }
  std::uint64_t get_completed_fence_value(api::fence /*fence*/) const override {
    Unserved("device::get_completed_fence_value", 37);
  }
  // Returning false from a stub could pass for a timeout, and returning true for a fence that was
  // reached. Neither would be true, and the abort avoids having to pick one.
  bool wait(api::fence /*fence*/, std::uint64_t /*value*/, std::uint64_t /*timeout*/) override {
    Unserved("device::wait", 38);
  }
  bool signal(api::fence /*fence*/, std::uint64_t /*value*/) override { Unserved("device::signal", 39); }
  // The type behind data depends on the property asked for, which the signature does not show. An
  // override should write only for the properties it knows, with the width each one requires.
  bool get_property(device_properties /*property*/, void* /*data*/) const override {
    Unserved("device::get_property", 40);
  }
  std::uint64_t get_resource_view_gpu_address(resource_view /*view*/) const override {
    Unserved("device::get_resource_view_gpu_address", 41);
  }
  // Three sizes come back through separate pointers. They sit next to each other and share one
  // type, so swapping them in an override would compile without complaint.
  void get_acceleration_structure_size(acceleration_structure_type /*type*/,
                                       acceleration_structure_build_flags /*flags*/, std::uint32_t /*input_count*/,
                                       const acceleration_structure_build_input* /*inputs*/,
                                       std::uint64_t* /*out_size*/, std::uint64_t* /*out_build_scratch_size*/,
                                       std::uint64_t* /*out_update_scratch_size*/) const override {
    Unserved("device::get_acceleration_structure_size", 42);
  }
  // This is the last slot of the device, number 43, which makes 44 in all with the three from
  // api_object. A method added to the end of the interface would take 44.
  bool get_pipeline_shader_group_handles(api::pipeline /*pipeline*/, std::uint32_t /*first*/, std::uint32_t /*count*/,
                                         void* /*out_handles*/) override {
    Unserved("device::get_pipeline_shader_group_handles", 43);
  }

  // The by-value wrappers stay visible beside the overrides.
  using reshade::api::device::get_resource_desc;
  using reshade::api::device::get_resource_from_view;
  using reshade::api::device::get_resource_view_desc;

 protected:
  // Being protected, the destructor keeps outside code from deleting an object through an
  // UnservedDevice pointer or declaring one by itself. Lifetime belongs to the class that derives
  // from it.
  ~UnservedDevice() = default;
};

// Here the count starts with three api_object slots and one device_object slot, so the command
// list's own methods hold 4 to 45. The order of the methods in this class has no effect on where a
// call lands, since an override takes the slot its interface gave it. Keeping them in interface
// order simply makes the numbers easy to check by eye.
class UnservedCommandList : public reshade::api::command_list {
 public:
  std::uint64_t get_native() const override { Unserved("api_object::get_native", 0); }
  void get_private_data(const std::uint8_t /*guid*/[16], std::uint64_t* /*data*/) const override {
    Unserved("api_object::get_private_data", 1);
  }
  void set_private_data(const std::uint8_t /*guid*/[16], const std::uint64_t /*data*/) override {
    Unserved("api_object::set_private_data", 2);
  }
  // The interface prefix is device_object because the method is declared there and not in
  // command_list. It returns a plain pointer, so the simulated list needs to know its device, and
  // that device must outlive the use of the pointer.
  api::device* get_device() override { Unserved("device_object::get_device", 3); }
  // The resources and their old and new states are three parallel arrays sharing one count. An
  // override that records transitions must read the same index from each: entry 1 of old_states
  // and new_states belongs to entry 1 of resources.
  void barrier(std::uint32_t /*count*/, const api::resource* /*resources*/, const resource_usage* /*old_states*/,
               const resource_usage* /*new_states*/) override {
    Unserved("command_list::barrier", 4);
  }
  // Begin and end are separate slots, 5 and 6, and nothing here tracks whether a pass is open. A
  // simulated list that wants to catch unbalanced passes has to hold that state itself.
  void begin_render_pass(std::uint32_t /*count*/, const render_pass_render_target_desc* /*rts*/,
                         const render_pass_depth_stencil_desc* /*ds*/) override {
    Unserved("command_list::begin_render_pass", 5);
  }
  void end_render_pass() override { Unserved("command_list::end_render_pass", 6); }
  void bind_render_targets_and_depth_stencil(std::uint32_t /*count*/, const resource_view* /*rtvs*/,
                                             resource_view /*dsv*/) override {
    Unserved("command_list::bind_render_targets_and_depth_stencil", 7);
  }
  void bind_pipeline(pipeline_stage /*stages*/, api::pipeline /*pipeline*/) override {
    Unserved("command_list::bind_pipeline", 8);
  }
  // States and values are parallel arrays, with each value passed as a raw 32-bit number. A state
  // that is really a float arrives as its bit pattern, so an override must reinterpret it, not
  // convert it.
  void bind_pipeline_states(std::uint32_t /*count*/, const dynamic_state* /*states*/,
                            const std::uint32_t* /*values*/) override {
    Unserved("command_list::bind_pipeline_states", 9);
  }
  // The range is given as first and count, so the entry at index i of the array belongs to
  // viewport first + i. With first 2 and count 3, the array holds three entries, for viewports 2,
  // 3 and 4.
  void bind_viewports(std::uint32_t /*first*/, std::uint32_t /*count*/, const viewport* /*viewports*/) override {
    Unserved("command_list::bind_viewports", 10);
  }
  void bind_scissor_rects(std::uint32_t /*first*/, std::uint32_t /*count*/, const rect* /*rects*/) override {
    Unserved("command_list::bind_scissor_rects", 11);
  }
  // The values are untyped, and count says how many there are, starting at first. An override that
  // keeps them has to copy them during the call if it wants to read them later, since the pointer
  // belongs to the caller.
  void push_constants(shader_stage /*stages*/, pipeline_layout /*layout*/, std::uint32_t /*param*/,
                      std::uint32_t /*first*/, std::uint32_t /*count*/, const void* /*values*/) override {
    Unserved("command_list::push_constants", 12);
  }
  void push_descriptors(shader_stage /*stages*/, pipeline_layout /*layout*/, std::uint32_t /*param*/,
                        const descriptor_table_update& /*update*/) override {
    Unserved("command_list::push_descriptors", 13);
  }
  // The same first and count pair applies to layout parameters here. This slot binds whole tables,
  // while slot 13 passes a descriptor update directly, so a simulated list serving one does not
  // thereby serve the other.
  void bind_descriptor_tables(shader_stage /*stages*/, pipeline_layout /*layout*/, std::uint32_t /*first*/,
                              std::uint32_t /*count*/, const descriptor_table* /*tables*/) override {
    Unserved("command_list::bind_descriptor_tables", 14);
  }
  void bind_index_buffer(api::resource /*buffer*/, std::uint64_t /*offset*/, std::uint32_t /*index_size*/) override {
    Unserved("command_list::bind_index_buffer", 15);
  }
  // Buffers, offsets and strides are parallel arrays. Note that offsets are 64-bit and strides
  // 32-bit, while the stream output form in slot 17 takes 64-bit sizes in the matching place.
  void bind_vertex_buffers(std::uint32_t /*first*/, std::uint32_t /*count*/, const api::resource* /*buffers*/,
                           const std::uint64_t* /*offsets*/, const std::uint32_t* /*strides*/) override {
    Unserved("command_list::bind_vertex_buffers", 16);
  }
  void bind_stream_output_buffers(std::uint32_t /*first*/, std::uint32_t /*count*/, const api::resource* /*buffers*/,
                                  const std::uint64_t* /*offsets*/, const std::uint64_t* /*max_sizes*/,
                                  const api::resource* /*counter_buffers*/,
                                  const std::uint64_t* /*counter_offsets*/) override {
    Unserved("command_list::bind_stream_output_buffers", 17);
  }
  // Recording a draw is the usual reason to override this class in a test. The parameters are four
  // counts of the same type, in the order vertex count, instance count, first vertex, first
  // instance, so a mix-up in an override would still compile.
  void draw(std::uint32_t /*vertex_count*/, std::uint32_t /*instance_count*/, std::uint32_t /*first_vertex*/,
            std::uint32_t /*first_instance*/) override {
    Unserved("command_list::draw", 18);
  }
  // The vertex_offset parameter is the only signed one and may be negative. Storing it in an
  // unsigned field of a recorded call would change its value; -1 would become 4294967295.
  void draw_indexed(std::uint32_t /*index_count*/, std::uint32_t /*instance_count*/, std::uint32_t /*first_index*/,
                    std::int32_t /*vertex_offset*/, std::uint32_t /*first_instance*/) override {
    Unserved("command_list::draw_indexed", 19);
  }
  void dispatch(std::uint32_t /*group_count_x*/, std::uint32_t /*group_count_y*/,
                std::uint32_t /*group_count_z*/) override {
    Unserved("command_list::dispatch", 20);
  }
  // One slot covers indirect draws and indirect dispatches alike, told apart by type. An override
  // that counts draws must look at type before it counts the call.
  void draw_or_dispatch_indirect(indirect_command /*type*/, api::resource /*buffer*/, std::uint64_t /*offset*/,
                                 std::uint32_t /*draw_count*/, std::uint32_t /*stride*/) override {
    Unserved("command_list::draw_or_dispatch_indirect", 21);
  }
  void copy_resource(api::resource /*source*/, api::resource /*dest*/) override {
    Unserved("command_list::copy_resource", 22);
  }
  void copy_buffer_region(api::resource /*source*/, std::uint64_t /*source_offset*/, api::resource /*dest*/,
                          std::uint64_t /*dest_offset*/, std::uint64_t /*size*/) override {
    Unserved("command_list::copy_buffer_region", 23);
  }
  // Row length and slice height describe the layout of the buffer side, and the box describes the
  // texture side. Slot 26 copies in the other direction and places these arguments differently, so
  // the two bodies cannot simply be swapped.
  void copy_buffer_to_texture(api::resource /*source*/, std::uint64_t /*source_offset*/, std::uint32_t /*row_length*/,
                              std::uint32_t /*slice_height*/, api::resource /*dest*/,
                              std::uint32_t /*dest_subresource*/, const subresource_box* /*dest_box*/) override {
    Unserved("command_list::copy_buffer_to_texture", 24);
  }
  void copy_texture_region(api::resource /*source*/, std::uint32_t /*source_subresource*/,
                           const subresource_box* /*source_box*/, api::resource /*dest*/,
                           std::uint32_t /*dest_subresource*/, const subresource_box* /*dest_box*/,
                           filter_mode /*filter*/) override {
    Unserved("command_list::copy_texture_region", 25);
  }
  void copy_texture_to_buffer(api::resource /*source*/, std::uint32_t /*source_subresource*/,
                              const subresource_box* /*source_box*/, api::resource /*dest*/,
                              std::uint64_t /*dest_offset*/, std::uint32_t /*row_length*/,
                              std::uint32_t /*slice_height*/) override {
    Unserved("command_list::copy_texture_to_buffer", 26);
  }
  // The destination is given as three coordinates, not as a box, so the size of the resolved area
  // has to come from source_box.
  void resolve_texture_region(api::resource /*source*/, std::uint32_t /*source_subresource*/,
                              const subresource_box* /*source_box*/, api::resource /*dest*/,
                              std::uint32_t /*dest_subresource*/, std::uint32_t /*dest_x*/, std::uint32_t /*dest_y*/,
                              std::uint32_t /*dest_z*/, api::format /*format*/) override {
    Unserved("command_list::resolve_texture_region", 27);
  }
  // Depth and stencil come by pointer, which lets a caller pass null for a part. An override
  // should test each before reading it.
  void clear_depth_stencil_view(resource_view /*dsv*/, const float* /*depth*/, const std::uint8_t* /*stencil*/,
                                std::uint32_t /*rect_count*/, const rect* /*rects*/) override {
    Unserved("command_list::clear_depth_stencil_view", 28);
  }
  // An override does not inherit default arguments from the interface. Calls made through the
  // simulated type itself must therefore spell out every argument, even where the interface offers
  // defaults.
  void clear_render_target_view(resource_view /*rtv*/, const float /*color*/[4], std::uint32_t /*rect_count*/,
                                const rect* /*rects*/) override {
    Unserved("command_list::clear_render_target_view", 29);
  }
  // The uint and float clears have different names, not overloads of one name, so each has its own
  // slot (30 and 31) and its own message.
  void clear_unordered_access_view_uint(resource_view /*uav*/, const std::uint32_t /*values*/[4],
                                        std::uint32_t /*rect_count*/, const rect* /*rects*/) override {
    Unserved("command_list::clear_unordered_access_view_uint", 30);
  }
  void clear_unordered_access_view_float(resource_view /*uav*/, const float /*values*/[4], std::uint32_t /*rect_count*/,
                                         const rect* /*rects*/) override {
    Unserved("command_list::clear_unordered_access_view_float", 31);
  }
  void generate_mipmaps(resource_view /*srv*/) override { Unserved("command_list::generate_mipmaps", 32); }
  void begin_query(query_heap /*heap*/, query_type /*type*/, std::uint32_t /*index*/) override {
    Unserved("command_list::begin_query", 33);
  }
  void end_query(query_heap /*heap*/, query_type /*type*/, std::uint32_t /*index*/) override {
    Unserved("command_list::end_query", 34);
  }
  void copy_query_heap_results(query_heap /*heap*/, query_type /*type*/, std::uint32_t /*first*/,
                               std::uint32_t /*count*/, api::resource /*dest*/, std::uint64_t /*dest_offset*/,
                               std::uint32_t /*stride*/) override {
    Unserved("command_list::copy_query_heap_results", 35);
  }
  // Debug labels do not affect rendering, yet they stop the program too. Events open at slot 36
  // and close at slot 37, so a simulated list should serve both.
  void begin_debug_event(const char* /*label*/, const float /*color*/[4]) override {
    Unserved("command_list::begin_debug_event", 36);
  }
  void end_debug_event() override { Unserved("command_list::end_debug_event", 37); }
  void insert_debug_marker(const char* /*label*/, const float /*color*/[4]) override {
    Unserved("command_list::insert_debug_marker", 38);
  }
  // The slots are not grouped by subject: this one sits at 39, far from the plain dispatch at 20.
  // A number has to be taken from the interface and cannot be guessed from related methods.
  void dispatch_mesh(std::uint32_t /*group_count_x*/, std::uint32_t /*group_count_y*/,
                     std::uint32_t /*group_count_z*/) override {
    Unserved("command_list::dispatch_mesh", 39);
  }
  // Four shader tables are passed as resource, offset and size, and all but the first also have a
  // stride. The ray generation entry has none, so an override that walks the arguments in groups
  // of four would go out of step at once.
  void dispatch_rays(api::resource /*raygen*/, std::uint64_t /*raygen_offset*/, std::uint64_t /*raygen_size*/,
                     api::resource /*miss*/, std::uint64_t /*miss_offset*/, std::uint64_t /*miss_size*/,
                     std::uint64_t /*miss_stride*/, api::resource /*hit_group*/, std::uint64_t /*hit_group_offset*/,
                     std::uint64_t /*hit_group_size*/, std::uint64_t /*hit_group_stride*/, api::resource /*callable*/,
                     std::uint64_t /*callable_offset*/, std::uint64_t /*callable_size*/,
                     std::uint64_t /*callable_stride*/, std::uint32_t /*width*/, std::uint32_t /*height*/,
                     std::uint32_t /*depth*/) override {
    Unserved("command_list::dispatch_rays", 40);
  }
  void copy_acceleration_structure(resource_view /*source*/, resource_view /*dest*/,
                                   acceleration_structure_copy_mode /*mode*/) override {
    Unserved("command_list::copy_acceleration_structure", 41);
  }
  void build_acceleration_structure(acceleration_structure_type /*type*/, acceleration_structure_build_flags /*flags*/,
                                    std::uint32_t /*input_count*/, const acceleration_structure_build_input* /*inputs*/,
                                    api::resource /*scratch*/, std::uint64_t /*scratch_offset*/,
                                    resource_view /*source*/, resource_view /*dest*/,
                                    acceleration_structure_build_mode /*mode*/) override {
    Unserved("command_list::build_acceleration_structure", 42);
  }
  void query_acceleration_structures(std::uint32_t /*count*/, const resource_view* /*acceleration_structures*/,
                                     query_heap /*heap*/, query_type /*type*/, std::uint32_t /*first*/) override {
    Unserved("command_list::query_acceleration_structures", 43);
  }
  // Together with slot 45 this repeats the names of device slots 19 and 20. Serving them on the
  // simulated device does nothing for calls made on the command list; each class needs its own
  // override.
  void update_buffer_region(const void* /*data*/, api::resource /*dest*/, std::uint64_t /*dest_offset*/,
                            std::uint64_t /*size*/) override {
    Unserved("command_list::update_buffer_region", 44);
  }
  void update_texture_region(const subresource_data& /*data*/, api::resource /*dest*/,
                             std::uint32_t /*dest_subresource*/, const subresource_box* /*dest_box*/) override {
    Unserved("command_list::update_texture_region", 45);
  }

 protected:
  // As with the device base, deletion through this type is blocked, so a simulated command list is
  // destroyed as its own full type.
  ~UnservedCommandList() = default;
};

// Slots 0 to 3 come from api_object and device_object, and the runtime's own methods hold 4 to 79,
// which makes 80 in all. The number alone is ambiguous between the classes: slot 4 is get_hwnd
// here, barrier on a command list and check_capability on a device.
class UnservedEffectRuntime : public reshade::api::effect_runtime {
 public:
  std::uint64_t get_native() const override { Unserved("api_object::get_native", 0); }
  void get_private_data(const std::uint8_t /*guid*/[16], std::uint64_t* /*data*/) const override {
    Unserved("api_object::get_private_data", 1);
  }
  void set_private_data(const std::uint8_t /*guid*/[16], const std::uint64_t /*data*/) override {
    Unserved("api_object::set_private_data", 2);
  }
  api::device* get_device() override { Unserved("device_object::get_device", 3); }
  void* get_hwnd() const override { Unserved("effect_runtime::get_hwnd", 4); }
  // This method is not const, although the count and the current index in slots 6 and 7 are. Code
  // holding a const runtime can therefore ask how many buffers there are but cannot fetch one.
  api::resource* get_back_buffer(api::resource* /*out*/, std::uint32_t /*index*/) override {
    Unserved("effect_runtime::get_back_buffer", 5);
  }
  // A default of 0 would make a loop over the back buffers run no times and look like success, so
  // the stub stops the caller instead.
  std::uint32_t get_back_buffer_count() const override { Unserved("effect_runtime::get_back_buffer_count", 6); }
  std::uint32_t get_current_back_buffer_index() const override {
    Unserved("effect_runtime::get_current_back_buffer_index", 7);
  }
  api::command_queue* get_command_queue() override { Unserved("effect_runtime::get_command_queue", 8); }
  void render_effects(command_list* /*cmd_list*/, resource_view /*rtv*/, resource_view /*rtv_srgb*/) override {
    Unserved("effect_runtime::render_effects", 9);
  }
  bool capture_screenshot(void* /*pixels*/) override { Unserved("effect_runtime::capture_screenshot", 10); }
  void get_screenshot_width_and_height(std::uint32_t* /*out_width*/, std::uint32_t* /*out_height*/) const override {
    Unserved("effect_runtime::get_screenshot_width_and_height", 11);
  }
  // The input queries distinguish held, pressed and released, for keys in slots 12 to 14 and for
  // mouse buttons in 15 to 17. A false from a stub would mean "no input", which a test could not
  // tell from a correct quiet frame.
  bool is_key_down(std::uint32_t /*keycode*/) const override { Unserved("effect_runtime::is_key_down", 12); }
  bool is_key_pressed(std::uint32_t /*keycode*/) const override { Unserved("effect_runtime::is_key_pressed", 13); }
  bool is_key_released(std::uint32_t /*keycode*/) const override { Unserved("effect_runtime::is_key_released", 14); }
  bool is_mouse_button_down(std::uint32_t /*button*/) const override {
    Unserved("effect_runtime::is_mouse_button_down", 15);
  }
  bool is_mouse_button_pressed(std::uint32_t /*button*/) const override {
    Unserved("effect_runtime::is_mouse_button_pressed", 16);
  }
  bool is_mouse_button_released(std::uint32_t /*button*/) const override {
    Unserved("effect_runtime::is_mouse_button_released", 17);
  }
  void get_mouse_cursor_position(std::uint32_t* /*out_x*/, std::uint32_t* /*out_y*/,
                                 std::int16_t* /*out_wheel_delta*/) const override {
    Unserved("effect_runtime::get_mouse_cursor_position", 18);
  }
  // The callback is not called before the abort. An override that visits nothing is a valid way to
  // simulate a runtime without variables, but it has to be written as such. The user_data pointer
  // must be handed on to the callback unchanged.
  void enumerate_uniform_variables(const char* /*effect_name*/, uniform_variable_callback /*callback*/,
                                   void* /*user_data*/) override {
    Unserved("effect_runtime::enumerate_uniform_variables", 19);
  }
  // The out-pointer form hides the by-value one in the same way as on the device, and a
  // using-declaration at the end of the class restores it. The name lookup is const here, while
  // the technique lookup in slot 48 is not.
  effect_uniform_variable* find_uniform_variable(effect_uniform_variable* /*out*/, const char* /*effect_name*/,
                                                 const char* /*variable_name*/) const override {
    Unserved("effect_runtime::find_uniform_variable", 20);
  }
  void get_uniform_variable_type(effect_uniform_variable /*variable*/, api::format* /*out_base_type*/,
                                 std::uint32_t* /*out_rows*/, std::uint32_t* /*out_columns*/,
                                 std::uint32_t* /*out_array_length*/) const override {
    Unserved("effect_runtime::get_uniform_variable_type", 21);
  }
  void get_uniform_variable_name(effect_uniform_variable /*variable*/, char* /*name*/,
                                 std::size_t* /*name_size*/) const override {
    Unserved("effect_runtime::get_uniform_variable_name", 22);
  }
  // The annotation getters come in runs of five in the order bool, float, int, uint, string. The
  // run for uniforms starts at 23, the one for textures at 39 and the one for techniques at 50.
  // The uint getter is three past the start, giving 26, 42 and 53.
  bool get_annotation_bool_from_uniform_variable(effect_uniform_variable /*variable*/, const char* /*name*/,
                                                 bool* /*values*/, std::size_t /*count*/,
                                                 std::size_t /*array_index*/) const override {
    Unserved("effect_runtime::get_annotation_bool_from_uniform_variable", 23);
  }
  bool get_annotation_float_from_uniform_variable(effect_uniform_variable /*variable*/, const char* /*name*/,
                                                  float* /*values*/, std::size_t /*count*/,
                                                  std::size_t /*array_index*/) const override {
    Unserved("effect_runtime::get_annotation_float_from_uniform_variable", 24);
  }
  bool get_annotation_int_from_uniform_variable(effect_uniform_variable /*variable*/, const char* /*name*/,
                                                std::int32_t* /*values*/, std::size_t /*count*/,
                                                std::size_t /*array_index*/) const override {
    Unserved("effect_runtime::get_annotation_int_from_uniform_variable", 25);
  }
  bool get_annotation_uint_from_uniform_variable(effect_uniform_variable /*variable*/, const char* /*name*/,
                                                 std::uint32_t* /*values*/, std::size_t /*count*/,
                                                 std::size_t /*array_index*/) const override {
    Unserved("effect_runtime::get_annotation_uint_from_uniform_variable", 26);
  }
  // The string form ends each run and has a different shape: in place of count and array_index it
  // takes a pointer to the size, through which an override can also report a length back.
  bool get_annotation_string_from_uniform_variable(effect_uniform_variable /*variable*/, const char* /*name*/,
                                                   char* /*value*/, std::size_t* /*value_size*/) const override {
    Unserved("effect_runtime::get_annotation_string_from_uniform_variable", 27);
  }
  // The four value getters hold 28 to 31 and the setters 32 to 35 in the same type order, so a
  // setter is always four past its getter: float is read at 29 and written at 33.
  void get_uniform_value_bool(effect_uniform_variable /*variable*/, bool* /*values*/, std::size_t /*count*/,
                              std::size_t /*array_index*/) const override {
    Unserved("effect_runtime::get_uniform_value_bool", 28);
  }
  void get_uniform_value_float(effect_uniform_variable /*variable*/, float* /*values*/, std::size_t /*count*/,
                               std::size_t /*array_index*/) const override {
    Unserved("effect_runtime::get_uniform_value_float", 29);
  }
  void get_uniform_value_int(effect_uniform_variable /*variable*/, std::int32_t* /*values*/, std::size_t /*count*/,
                             std::size_t /*array_index*/) const override {
    Unserved("effect_runtime::get_uniform_value_int", 30);
  }
  void get_uniform_value_uint(effect_uniform_variable /*variable*/, std::uint32_t* /*values*/, std::size_t /*count*/,
                              std::size_t /*array_index*/) const override {
    Unserved("effect_runtime::get_uniform_value_uint", 31);
  }
  // The setters take their values as pointers to const and are not const themselves. A simulated
  // runtime that serves both sides should store by variable and array_index, so that a later
  // getter call reads back what was set.
  void set_uniform_value_bool(effect_uniform_variable /*variable*/, const bool* /*values*/, std::size_t /*count*/,
                              std::size_t /*array_index*/) override {
    Unserved("effect_runtime::set_uniform_value_bool", 32);
  }
  void set_uniform_value_float(effect_uniform_variable /*variable*/, const float* /*values*/, std::size_t /*count*/,
                               std::size_t /*array_index*/) override {
    Unserved("effect_runtime::set_uniform_value_float", 33);
  }
  void set_uniform_value_int(effect_uniform_variable /*variable*/, const std::int32_t* /*values*/,
                             std::size_t /*count*/, std::size_t /*array_index*/) override {
    Unserved("effect_runtime::set_uniform_value_int", 34);
  }
  void set_uniform_value_uint(effect_uniform_variable /*variable*/, const std::uint32_t* /*values*/,
                              std::size_t /*count*/, std::size_t /*array_index*/) override {
    Unserved("effect_runtime::set_uniform_value_uint", 35);
  }
  void enumerate_texture_variables(const char* /*effect_name*/, texture_variable_callback /*callback*/,
                                   void* /*user_data*/) override {
    Unserved("effect_runtime::enumerate_texture_variables", 36);
  }
  effect_texture_variable* find_texture_variable(effect_texture_variable* /*out*/, const char* /*effect_name*/,
                                                 const char* /*variable_name*/) const override {
    Unserved("effect_runtime::find_texture_variable", 37);
  }
  void get_texture_variable_name(effect_texture_variable /*variable*/, char* /*name*/,
                                 std::size_t* /*name_size*/) const override {
    Unserved("effect_runtime::get_texture_variable_name", 38);
  }
  bool get_annotation_bool_from_texture_variable(effect_texture_variable /*variable*/, const char* /*name*/,
                                                 bool* /*values*/, std::size_t /*count*/,
                                                 std::size_t /*array_index*/) const override {
    Unserved("effect_runtime::get_annotation_bool_from_texture_variable", 39);
  }
  bool get_annotation_float_from_texture_variable(effect_texture_variable /*variable*/, const char* /*name*/,
                                                  float* /*values*/, std::size_t /*count*/,
                                                  std::size_t /*array_index*/) const override {
    Unserved("effect_runtime::get_annotation_float_from_texture_variable", 40);
  }
  bool get_annotation_int_from_texture_variable(effect_texture_variable /*variable*/, const char* /*name*/,
                                                std::int32_t* /*values*/, std::size_t /*count*/,
                                                std::size_t /*array_index*/) const override {
    Unserved("effect_runtime::get_annotation_int_from_texture_variable", 41);
  }
  bool get_annotation_uint_from_texture_variable(effect_texture_variable /*variable*/, const char* /*name*/,
                                                 std::uint32_t* /*values*/, std::size_t /*count*/,
                                                 std::size_t /*array_index*/) const override {
    Unserved("effect_runtime::get_annotation_uint_from_texture_variable", 42);
  }
  bool get_annotation_string_from_texture_variable(effect_texture_variable /*variable*/, const char* /*name*/,
                                                   char* /*value*/, std::size_t* /*value_size*/) const override {
    Unserved("effect_runtime::get_annotation_string_from_texture_variable", 43);
  }
  // The pixels arrive without a size or a format. An override can work out how much to read only
  // from width, height and what it knows of the texture.
  void update_texture(effect_texture_variable /*variable*/, const std::uint32_t /*width*/,
                      const std::uint32_t /*height*/, const void* /*pixels*/) override {
    Unserved("effect_runtime::update_texture", 44);
  }
  void get_texture_binding(effect_texture_variable /*variable*/, resource_view* /*out_srv*/,
                           resource_view* /*out_srv_srgb*/) const override {
    Unserved("effect_runtime::get_texture_binding", 45);
  }
  // Textures are matched by semantic here, not by a variable handle as in slot 45. Two views are
  // passed, the second for sRGB, and an override that records the binding should keep both.
  void update_texture_bindings(const char* /*semantic*/, resource_view /*srv*/, resource_view /*srv_srgb*/) override {
    Unserved("effect_runtime::update_texture_bindings", 46);
  }
  void enumerate_techniques(const char* /*effect_name*/, technique_callback /*callback*/,
                            void* /*user_data*/) override {
    Unserved("effect_runtime::enumerate_techniques", 47);
  }
  // This lookup is not const, so an override marked const would not match the interface and would
  // fail to compile.
  effect_technique* find_technique(effect_technique* /*out*/, const char* /*effect_name*/,
                                   const char* /*technique_name*/) override {
    Unserved("effect_runtime::find_technique", 48);
  }
  void get_technique_name(effect_technique /*technique*/, char* /*name*/, std::size_t* /*name_size*/) const override {
    Unserved("effect_runtime::get_technique_name", 49);
  }
  bool get_annotation_bool_from_technique(effect_technique /*technique*/, const char* /*name*/, bool* /*values*/,
                                          std::size_t /*count*/, std::size_t /*array_index*/) const override {
    Unserved("effect_runtime::get_annotation_bool_from_technique", 50);
  }
  bool get_annotation_float_from_technique(effect_technique /*technique*/, const char* /*name*/, float* /*values*/,
                                           std::size_t /*count*/, std::size_t /*array_index*/) const override {
    Unserved("effect_runtime::get_annotation_float_from_technique", 51);
  }
  bool get_annotation_int_from_technique(effect_technique /*technique*/, const char* /*name*/, std::int32_t* /*values*/,
                                         std::size_t /*count*/, std::size_t /*array_index*/) const override {
    Unserved("effect_runtime::get_annotation_int_from_technique", 52);
  }
  bool get_annotation_uint_from_technique(effect_technique /*technique*/, const char* /*name*/,
                                          std::uint32_t* /*values*/, std::size_t /*count*/,
                                          std::size_t /*array_index*/) const override {
    Unserved("effect_runtime::get_annotation_uint_from_technique", 53);
  }
  bool get_annotation_string_from_technique(effect_technique /*technique*/, const char* /*name*/, char* /*value*/,
                                            std::size_t* /*value_size*/) const override {
    Unserved("effect_runtime::get_annotation_string_from_technique", 54);
  }
  // A technique's state is read at slot 55 and written at 56, whereas slots 60 and 61 switch
  // effects as a whole. A simulated runtime needs separate storage for the two kinds of state.
  bool get_technique_state(effect_technique /*technique*/) const override {
    Unserved("effect_runtime::get_technique_state", 55);
  }
  void set_technique_state(effect_technique /*technique*/, bool /*enabled*/) override {
    Unserved("effect_runtime::set_technique_state", 56);
  }
  bool get_preprocessor_definition(const char* /*name*/, char* /*value*/, std::size_t* /*value_size*/) const override {
    Unserved("effect_runtime::get_preprocessor_definition", 57);
  }
  void set_preprocessor_definition(const char* /*name*/, const char* /*value*/) override {
    Unserved("effect_runtime::set_preprocessor_definition", 58);
  }
  // The command list is handed over as an interface pointer. If it points to a simulated list,
  // whatever an override records on it must go through slots that list serves, or the program
  // stops there and the message names command_list instead.
  void render_technique(effect_technique /*technique*/, command_list* /*cmd_list*/, resource_view /*rtv*/,
                        resource_view /*rtv_srgb*/) override {
    Unserved("effect_runtime::render_technique", 59);
  }
  bool get_effects_state() const override { Unserved("effect_runtime::get_effects_state", 60); }
  void set_effects_state(bool /*enabled*/) override { Unserved("effect_runtime::set_effects_state", 61); }
  void get_current_preset_path(char* /*path*/, std::size_t* /*path_size*/) const override {
    Unserved("effect_runtime::get_current_preset_path", 62);
  }
  void set_current_preset_path(const char* /*path*/) override {
    Unserved("effect_runtime::set_current_preset_path", 63);
  }
  // The techniques array is read for count entries and its order is the information, so an
  // override must not sort or merge the entries before it records them.
  void reorder_techniques(std::size_t /*count*/, const effect_technique* /*techniques*/) override {
    Unserved("effect_runtime::reorder_techniques", 64);
  }
  void block_input_next_frame() override { Unserved("effect_runtime::block_input_next_frame", 65); }
  std::uint32_t last_key_pressed() const override { Unserved("effect_runtime::last_key_pressed", 66); }
  std::uint32_t last_key_released() const override { Unserved("effect_runtime::last_key_released", 67); }
  // The effect-name getters for uniforms, textures and techniques sit together at 68 to 70, well
  // away from the matching variable-name getters at 22, 38 and 49.
  void get_uniform_variable_effect_name(effect_uniform_variable /*variable*/, char* /*effect_name*/,
                                        std::size_t* /*effect_name_size*/) const override {
    Unserved("effect_runtime::get_uniform_variable_effect_name", 68);
  }
  void get_texture_variable_effect_name(effect_texture_variable /*variable*/, char* /*effect_name*/,
                                        std::size_t* /*effect_name_size*/) const override {
    Unserved("effect_runtime::get_texture_variable_effect_name", 69);
  }
  void get_technique_effect_name(effect_technique /*technique*/, char* /*effect_name*/,
                                 std::size_t* /*effect_name_size*/) const override {
    Unserved("effect_runtime::get_technique_effect_name", 70);
  }
  // Saving and exporting a preset are const in the interface, although they sound like changes. A
  // simulated runtime that wants to count such calls must keep the counter mutable or outside the
  // object.
  void save_current_preset() const override { Unserved("effect_runtime::save_current_preset", 71); }
  // The form for a single effect has its own name and slot, 72, and is not an overload of slot 57.
  // Serving the general form leaves this one fatal, and the same holds for the setters at 58 and
  // 73.
  bool get_preprocessor_definition_for_effect(const char* /*effect_name*/, const char* /*name*/, char* /*value*/,
                                              std::size_t* /*value_size*/) const override {
    Unserved("effect_runtime::get_preprocessor_definition_for_effect", 72);
  }
  void set_preprocessor_definition_for_effect(const char* /*effect_name*/, const char* /*name*/,
                                              const char* /*value*/) override {
    Unserved("effect_runtime::set_preprocessor_definition_for_effect", 73);
  }
  // The bool result and the open parameter are easy to confuse: the first is the answer to the
  // request, the second is what was requested.
  bool open_overlay(bool /*open*/, input_source /*source*/) override { Unserved("effect_runtime::open_overlay", 74); }
  void set_color_space(api::color_space /*color_space*/) override { Unserved("effect_runtime::set_color_space", 75); }
  void reset_uniform_value(effect_uniform_variable /*variable*/) override {
    Unserved("effect_runtime::reset_uniform_value", 76);
  }
  // The name promises work on a later frame. A simulated runtime that serves this has to remember
  // the request and act on it when it next presents, not inside this call.
  void reload_effect_next_frame(const char* /*effect_name*/) override {
    Unserved("effect_runtime::reload_effect_next_frame", 77);
  }
  void export_current_preset(const char* /*path*/) const override {
    Unserved("effect_runtime::export_current_preset", 78);
  }
  // This closes the table at slot 79. It takes a postfix and not a full path, unlike the preset
  // export just before it.
  void save_screenshot(const char* /*postfix*/) override { Unserved("effect_runtime::save_screenshot", 79); }

  // The by-value wrappers stay visible beside the overrides.
  using reshade::api::effect_runtime::find_technique;
  using reshade::api::effect_runtime::find_texture_variable;
  using reshade::api::effect_runtime::find_uniform_variable;
  using reshade::api::effect_runtime::get_back_buffer;

 protected:
  // The protected destructor again leaves destruction to the derived runtime, which can then be
  // created as an ordinary local object, as its own destructor may be public.
  ~UnservedEffectRuntime() = default;
};

}  // namespace unserved

using unserved::UnservedCommandList;
using unserved::UnservedDevice;
using unserved::UnservedEffectRuntime;

}  // namespace brelmo::sim

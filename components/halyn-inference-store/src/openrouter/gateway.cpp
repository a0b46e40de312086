#include "halyn/inference/openrouter/gateway.hpp"

namespace halyn_inference::openrouter {
namespace {

std::optional<halyn_core::DateTime> load_gateway_mark(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  return load_gateway_state(path, fs).openrouter_unconfigured_at;
}

void save_gateway_mark(halyn_core::FileSystem& fs, const std::filesystem::path& path,
               const std::optional<halyn_core::DateTime>& mark) {
  GatewayState state;
  state.openrouter_unconfigured_at = mark;
  (void)save_gateway_state(path, state, fs);
}

}  // namespace

const halyn_core::json::Record<GatewayState>& json_record(std::type_identity<GatewayState>) {
  using namespace halyn_core::json;
  static const Record<GatewayState> record("GatewayState", {
                                                               field("openrouter_unconfigured_at",
                                                                     &GatewayState::openrouter_unconfigured_at),
                                                           });
  return record;
}

GatewayState load_gateway_state(const std::filesystem::path& path, halyn_core::FileSystem& fs) {
  return state_marks::load_state_record<GatewayState>(fs, path);
}

halyn_core::FsResult<void> save_gateway_state(const std::filesystem::path& path, const GatewayState& state,
                                              halyn_core::FileSystem& fs) {
  return state_marks::save_state_record(fs, path, state);
}

GatewayObservation::GatewayObservation(StateFileOptions options)
    : mark_({kGatewayStateFileName, kGatewayObservationLifetime, &load_gateway_mark, &save_gateway_mark,
             state_marks::TimedMark::OnClear::remove_file},
            std::move(options)) {}

GatewayObservation& GatewayObservation::process_wide() {
  // Never destroyed, so that a call during exit still finds it.
  static GatewayObservation& observation = *new GatewayObservation();
  return observation;
}

bool gateway_unconfigured() { return GatewayObservation::process_wide().unconfigured(); }
void note_gateway_unconfigured() { GatewayObservation::process_wide().note_unconfigured(); }
void clear_gateway_unconfigured() { GatewayObservation::process_wide().clear_unconfigured(); }

}  // namespace halyn_inference::openrouter

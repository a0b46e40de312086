#include "halyn/inference/ostrel_credential/rejection.hpp"

namespace halyn_inference::ostrel_credential {
namespace {

std::optional<halyn_core::DateTime> load_rejection_mark(halyn_core::FileSystem& fs,
                                                        const std::filesystem::path& path) {
  return load_state(path, fs).rejected_at;
}

void save_rejection_mark(halyn_core::FileSystem& fs, const std::filesystem::path& path,
                         const std::optional<halyn_core::DateTime>& mark) {
  CredentialState state;
  state.rejected_at = mark;
  (void)save_state(path, state, fs);
}

}  // namespace

const halyn_core::json::Record<CredentialState>& json_record(std::type_identity<CredentialState>) {
  using namespace halyn_core::json;
  static const Record<CredentialState> record("CredentialState", {
                                                                     field("rejected_at", &CredentialState::rejected_at),
                                                                 });
  return record;
}

CredentialState load_state(const std::filesystem::path& path, halyn_core::FileSystem& fs) {
  return state_marks::load_state_record<CredentialState>(fs, path);
}

halyn_core::FsResult<void> save_state(const std::filesystem::path& path, const CredentialState& state,
                                      halyn_core::FileSystem& fs) {
  return state_marks::save_state_record(fs, path, state);
}

RejectionMark::RejectionMark(StateFileOptions options)
    : mark_({kStateFileName, kRejectionLifetime, &load_rejection_mark, &save_rejection_mark,
             state_marks::TimedMark::OnClear::save_empty},
            std::move(options)) {}

RejectionMark& RejectionMark::process_wide() {
  // Never destroyed, so that a call during exit still finds it.
  static RejectionMark& mark = *new RejectionMark();
  return mark;
}

bool credential_rejected() { return RejectionMark::process_wide().rejected(); }
void note_credential_rejected() { RejectionMark::process_wide().note_rejected(); }
void clear_credential_rejected() { RejectionMark::process_wide().clear_rejected(); }

}  // namespace halyn_inference::ostrel_credential

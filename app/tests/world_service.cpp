#include "world_service.hpp"

#include <gtest/gtest.h>

#include "qm_net/login_client.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace quillmarn::testing {

std::unique_ptr<WorldService> WorldService::start(std::string& error) {
    auto world = std::make_unique<WorldService>();
    if (!qm_sample_pack::write_sample_pack(world->folder / "pack")) {
        error = "the sample pack could not be written";
        return nullptr;
    }
    qm_local_service::Options options;
    options.pack = world->folder / "pack";
    options.state = world->folder / "state";
    options.fixed_code = kFixedCode;
    options.console = [](const std::string&) {};
    auto started = qm_local_service::LocalService::start(std::move(options));
    if (!started) {
        error = started.error();
        return nullptr;
    }
    world->service = std::move(*started);
    return world;
}

std::string WorldService::device_token(const std::string& address) const {
    using qm_proto::LoginRequest;
    using qm_proto::LoginResponse;
    auto config = qm_net::read_client_config(service->signin_config());
    EXPECT_TRUE(config);
    if (!config) return {};
    asio::io_context io;
    auto link = qm_net::testing::run(io, qm_net::login_client::connect(*config));
    EXPECT_TRUE(link) << (link ? "" : link.error().text());
    if (!link) return {};
    LoginRequest start{LoginRequest::Start{qm_proto::sign_in_value::kEmailCode, address}};
    auto started = qm_net::testing::run(io, qm_net::login_client::request(*link, std::move(start)));
    const auto* flow = started ? std::get_if<LoginResponse::Started>(&started->value) : nullptr;
    EXPECT_NE(flow, nullptr);
    if (flow == nullptr) return {};
    LoginRequest finish{LoginRequest::Finish{flow->flow_id, {qm_proto::proof::Code{kFixedCode}}}};
    auto done = qm_net::testing::run(io, qm_net::login_client::request(*link, std::move(finish)));
    const auto* in = done ? std::get_if<LoginResponse::Authenticated>(&done->value) : nullptr;
    EXPECT_NE(in, nullptr);
    return in != nullptr ? in->device_token : std::string();
}

std::vector<std::string> WorldService::arguments(int width, int height) const {
    return {"--windowed",
            "--width",
            std::to_string(width),
            "--height",
            std::to_string(height),
            "--login-config",
            service->signin_config().string(),
            "--world-config",
            service->world_config().string()};
}

}  // namespace quillmarn::testing

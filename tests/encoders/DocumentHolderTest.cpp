/*
 * Checks how a settings document is handed from one publisher to many readers. A reader takes a
 * shared pointer to the current document and keeps that state, while later publishing changes only
 * what the next read returns. Configuration records refer to a common holder, so a copied record
 * sees new documents too.
 */
#include "encoders/DocumentHolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "encoders/VMSConfiguration.h"

namespace DocumentHolderTestFile {

using Halvorn::Encoders::DocumentHolder;
using Halvorn::Encoders::VMSConfiguration;
using Halvorn::String::JSON;

namespace {

JSON documentNamed(const char* name) {
    return JSON(JSON::Object{{"Configuration", JSON(JSON::Object{{"Pelidor", JSON(JSON::Object{{"Name", name}})}})}});
}

TEST(DocumentHolderTest, ReadersKeepTheCopyTheyTookWhileANewOneIsPublished) {
    auto holder = std::make_shared<DocumentHolder>();
    VMSConfiguration configuration;
    EXPECT_EQ(configuration.getConfiguration(), nullptr);
    configuration.setConfiguration(holder);
    // Null both without a holder and with one that has nothing published yet, so readers have to
    // check for it.
    EXPECT_EQ(configuration.getConfiguration(), nullptr);

    JSON document = documentNamed("First");
    holder->publish(document);
    // The holder keeps its own copy: the configuration's document may change afterwards.
    document["Changed"] = JSON(true);
    const auto first = configuration.getConfiguration();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->toString(), R"({"Configuration":{"Pelidor":{"Name":"First"}}})");

    holder->publish(documentNamed("Second"));
    EXPECT_EQ(first->at("Configuration").at("Pelidor").at("Name").get<std::string>(), "First");
    EXPECT_EQ(configuration.getConfiguration()->at("Configuration").at("Pelidor").at("Name").get<std::string>(),
              "Second");
    // A copy of the configuration record reads the same holder.
    const VMSConfiguration copy = configuration;
    holder->publish(documentNamed("Third"));
    EXPECT_EQ(copy.getConfiguration()->at("Configuration").at("Pelidor").at("Name").get<std::string>(), "Third");
}

TEST(DocumentHolderTest, PublishingWhileOthersReadIsSafe) {
    DocumentHolder holder;
    // Published before the thread starts, because the reader uses the document without a null
    // check.
    holder.publish(documentNamed("0"));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const auto document = holder.get();
            EXPECT_TRUE(document->contains("Configuration/Pelidor/Name"));
        }
    });
    for (int i = 0; i < 2000; ++i) holder.publish(documentNamed("n"));
    // Has to come before the join, which would otherwise wait forever for the reader's loop.
    done = true;
    reader.join();
}

}  // namespace

}  // namespace DocumentHolderTestFile

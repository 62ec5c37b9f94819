// domainkeys_systest.cc - key files under "/etc/domainkeys": installing,
// removing, looking up and cloning them, with owners and modes.
#include "mail/lib/domainkeys.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "systest.h"

namespace {

const std::string KEYS = "/etc/domainkeys/";
const char KEY_TEXT[] =
    "-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJB\n-----END RSA PRIVATE KEY-----\n";

class DomainKeysSysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* sandbox = std::getenv("SANDBOX");
        ASSERT_TRUE(sandbox && std::string(sandbox) == "1")
            << "system tests write fixed paths; run them through tests/support/sandbox.sh";
        ASSERT_EQ(0, mxtest::run("rm -rf " + KEYS).status);
        key_ = std::string(std::getenv("TMPDIR")) + "/key.pem";
        mxtest::writeFile(key_, KEY_TEXT, 0600);
    }

    // expectKey - the domain's key file holds text, root:popuser 0440, in a root 0755 directory.
    static void expectKey(const std::string& domain, const std::string& text = KEY_TEXT)
    {
        const std::string dir = KEYS + domain;
        ASSERT_TRUE(mxtest::fileExists(dir + "/default")) << domain;
        EXPECT_EQ(text, mxtest::readFile(dir + "/default")) << domain;
        EXPECT_EQ(0440, mxtest::fileMode(dir + "/default")) << domain;
        EXPECT_EQ("root:popuser", mxtest::fileOwner(dir + "/default")) << domain;
        EXPECT_EQ(0755, mxtest::fileMode(dir)) << domain;
        EXPECT_EQ("root:root", mxtest::fileOwner(dir)) << domain;
    }

    // listing - every path under the key directory, sorted.
    static std::string listing()
    {
        return mxtest::run("cd " + KEYS + " 2>/dev/null && find . | LC_ALL=C sort").out;
    }

    std::string key_;
};

TEST_F(DomainKeysSysTest, InstallsKeyInLowerCaseDirectoryOfEachListedDomain)
{
    // Modes do not depend on the caller's umask.
    const mode_t saved = umask(077);
    const int rc = set_domain_key("ExAmple.COM,second.org", key_.c_str());
    umask(saved);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0755, mxtest::fileMode(KEYS));
    expectKey("example.com");
    expectKey("second.org");
    EXPECT_EQ(".\n./example.com\n./example.com/default\n./second.org\n./second.org/default\n",
              listing());
    // The caller removes the source.
    EXPECT_EQ(KEY_TEXT, mxtest::readFile(key_));
    EXPECT_EQ(1, domainkeys_enabled("EXAMPLE.com"));
}

TEST_F(DomainKeysSysTest, NewKeyReplacesOldOneAndFixesModes)
{
    mxtest::makeDirs(KEYS + "example.com", 0700);
    mxtest::writeFile(KEYS + "example.com/default", "old key\n", 0644);
    ASSERT_EQ(0, set_domain_key("example.com", key_.c_str()));
    expectKey("example.com");
}

TEST_F(DomainKeysSysTest, MissingSourceChangesNothing)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, set_domain_key("example.com", "/tmp/no-such-key"));
    EXPECT_EQ("No source file '/tmp/no-such-key': No such file or directory\n",
              testing::internal::GetCapturedStderr());
    EXPECT_FALSE(mxtest::fileExists(KEYS));
}

TEST_F(DomainKeysSysTest, BadDomainFailsButOthersAreStillDone)
{
    const std::string longName(5000, 'a');
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, set_domain_key(("..," + longName + ",good.org,").c_str(), key_.c_str()));
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, messages.find("Invalid domain name '..'")) << messages;
    EXPECT_NE(std::string::npos,
              messages.find("Domain name '" + longName + "' is too long to be stored in " +
                            "/etc/domainkeys"));
    expectKey("good.org");
    EXPECT_EQ(".\n./good.org\n./good.org/default\n", listing());
    // ".." would have put a key at /etc/default.
    EXPECT_FALSE(mxtest::fileExists(mxtest::upperPath("/etc/default")));
}

TEST_F(DomainKeysSysTest, RemoveTakesWholeDirectoriesAndIgnoresMissingOnes)
{
    ASSERT_EQ(0, set_domain_key("one.org,two.org", key_.c_str()));
    mxtest::makeDirs(KEYS + "one.org/sub");
    mxtest::writeFile(KEYS + "one.org/sub/extra", "x");
    EXPECT_EQ(0, remove_domain_key("One.ORG,absent.org"));
    EXPECT_EQ(".\n./two.org\n./two.org/default\n", listing());
    EXPECT_EQ(0, domainkeys_enabled("one.org"));
}

TEST_F(DomainKeysSysTest, RemoveRefusesNamesOutsideTheKeyDirectory)
{
    ASSERT_EQ(0, set_domain_key("one.org", key_.c_str()));
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, remove_domain_key("..,one.org/../..,."));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(mxtest::fileExists("/etc/passwd"));
    expectKey("one.org");
}

TEST_F(DomainKeysSysTest, LookupAndEnabledState)
{
    std::unique_ptr<char, decltype(&free)> path(get_domainkeys_file("Example.COM"), free);
    ASSERT_TRUE(path);
    EXPECT_STREQ("/etc/domainkeys/example.com/default", path.get());
    EXPECT_EQ(0, domainkeys_enabled("example.com"));
    mxtest::makeDirs(KEYS + "example.com/default");
    EXPECT_EQ(0, domainkeys_enabled("example.com")) << "a directory is no key";
}

TEST_F(DomainKeysSysTest, CloneCopiesSourceKeyOrDoesNothing)
{
    EXPECT_EQ(0, clone_domain_key("source.org", "alias.org"));
    EXPECT_FALSE(mxtest::fileExists(KEYS));

    mxtest::writeFile(key_, "source key\n");
    ASSERT_EQ(0, set_domain_key("source.org", key_.c_str()));
    ASSERT_EQ(0, clone_domain_key("Source.org", "alias.org,Alias2.org"));
    expectKey("alias.org", "source key\n");
    expectKey("alias2.org", "source key\n");
    expectKey("source.org", "source key\n");
}

} // namespace

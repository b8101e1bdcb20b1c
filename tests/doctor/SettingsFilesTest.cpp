// The doctor's checks of the settings files: the administrator's file must be root's alone, and
// a profile that holds a database password must not be readable by others.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "doctor/Doctor.h"

namespace tarvo::doctor {
namespace {

namespace fs = std::filesystem;

class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tarvo-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        ::chmod(m_dir.c_str(), 0755);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    const Finding* Find(const std::vector<Finding>& findings, const std::string& check)
    {
        for (const Finding& f : findings)
            if (f.check == check)
                return &f;
        return nullptr;
    }
    std::string m_dir;
};

TEST_F(SettingsFiles, AdministratorsFileWritableByOthersIsReported)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the file to root and to another user";
    const std::string conf = m_dir + "/station.conf";
    std::ofstream(conf) << "[Station]\nContinuous=1\n";
    ::chown(conf.c_str(), 0, 0);
    ::chmod(conf.c_str(), 0644);
    auto findings = CheckSettingsFiles(conf, m_dir + "/none.conf");
    ASSERT_NE(Find(findings, "admin-settings"), nullptr);
    EXPECT_TRUE(Find(findings, "admin-settings")->ok) << Find(findings, "admin-settings")->detail;
    ::chmod(conf.c_str(), 0666);
    findings = CheckSettingsFiles(conf, m_dir + "/none.conf");
    EXPECT_FALSE(Find(findings, "admin-settings")->ok);
    EXPECT_NE(Find(findings, "admin-settings")->detail.find(conf), std::string::npos);
    ::chmod(conf.c_str(), 0644);
    ::chown(conf.c_str(), 1000, 1000);
    findings = CheckSettingsFiles(conf, m_dir + "/none.conf");
    EXPECT_FALSE(Find(findings, "admin-settings")->ok);
    // No file: nothing to report.
    EXPECT_EQ(Find(CheckSettingsFiles(m_dir + "/absent.conf", m_dir + "/none.conf"), "admin-settings"), nullptr);
}

TEST_F(SettingsFiles, PasswordInAProfileOthersMayReadIsReported)
{
    const std::string profile = m_dir + "/Tarvo.conf";
    for (const std::string& forward : {std::string("postgresql://tarvo:s3cret@127.0.0.1/line"),
                                       std::string("\"host=127.0.0.1 dbname=line password=s3cret\""),
                                       std::string("postgresql://127.0.0.1/line?password=s3cret")}) {
        std::ofstream(profile) << "[Record]\nForward=" << forward << "\n";
        ::chmod(profile.c_str(), 0644);
        auto findings = CheckSettingsFiles(m_dir + "/absent.conf", profile);
        ASSERT_NE(Find(findings, "profile-password"), nullptr);
        EXPECT_FALSE(Find(findings, "profile-password")->ok) << forward;
        EXPECT_EQ(Find(findings, "profile-password")->detail.find("s3cret"), std::string::npos) << "never shown";
        ::chmod(profile.c_str(), 0600);
        findings = CheckSettingsFiles(m_dir + "/absent.conf", profile);
        EXPECT_TRUE(Find(findings, "profile-password")->ok) << forward;
    }
    std::ofstream(profile) << "[Record]\nForward=postgresql://tarvo@127.0.0.1/line\n";
    ::chmod(profile.c_str(), 0644);
    EXPECT_TRUE(Find(CheckSettingsFiles(m_dir + "/absent.conf", profile), "profile-password")->ok);
}

}  // namespace
}  // namespace tarvo::doctor

// Signature V4 against the worked examples of Amazon's S3 documentation (same keys, date and
// requests), and the canonical query rules the storage recomputes.

#include "server/S3Signer.h"

#include <gtest/gtest.h>

using namespace vantel::server;

namespace {

const QDateTime kExampleTime(QDate(2013, 5, 24), QTime(0, 0), Qt::UTC);

S3Signer exampleSigner() {
    return S3Signer(
        {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1"});
}

QByteArray field(const S3Fields& fields, const QByteArray& name) {
    for (const auto& [key, value] : fields)
        if (key == name)
            return value;
    return {};
}

} // namespace

TEST(S3Signer, SignsTheDocumentedRangedGet) {
    S3SignedRequest request;
    request.method = "GET";
    request.host = "examplebucket.s3.amazonaws.com";
    request.encodedPath = "/test.txt";
    request.headers = {{"range", "bytes=0-9"}};
    request.payloadHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const S3Fields headers = exampleSigner().signHeaders(request, kExampleTime);
    EXPECT_EQ(field(headers, "x-amz-date"), "20130524T000000Z");
    EXPECT_EQ(field(headers, "Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
              "aws4_request,SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,Signature="
              "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(S3Signer, SignsTheDocumentedPutWithItsOwnHeaders) {
    S3SignedRequest request;
    request.method = "PUT";
    request.host = "examplebucket.s3.amazonaws.com";
    request.encodedPath = "/test%24file.text";
    request.headers = {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                       {"x-amz-storage-class", "REDUCED_REDUNDANCY"}};
    request.payloadHash = "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072";
    const QByteArray authorization =
        field(exampleSigner().signHeaders(request, kExampleTime), "Authorization");
    EXPECT_TRUE(authorization.contains(
        "SignedHeaders=date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class,"))
        << authorization.toStdString();
    EXPECT_TRUE(authorization.endsWith(
        "Signature=98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"))
        << authorization.toStdString();
}

TEST(S3Signer, PresignsTheDocumentedGet) {
    S3SignedRequest request;
    request.method = "GET";
    request.host = "examplebucket.s3.amazonaws.com";
    request.encodedPath = "/test.txt";
    EXPECT_EQ(exampleSigner().presignQuery(request, kExampleTime, 86400),
              "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524"
              "%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400"
              "&X-Amz-SignedHeaders=host&X-Amz-Signature="
              "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(S3Signer, CanonicalQuerySortsAndEncodesEveryField) {
    EXPECT_EQ(S3Signer::canonicalQuery({{"uploadId", "a b/c+d"}, {"partNumber", "2"}}),
              "partNumber=2&uploadId=a%20b%2Fc%2Bd");
    EXPECT_EQ(S3Signer::canonicalQuery({{"uploads", ""}}), "uploads=");
    EXPECT_EQ(S3Signer::encode("clips/ab-_.~ é", true), "clips/ab-_.~%20%C3%A9");
}

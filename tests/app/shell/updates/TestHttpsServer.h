/*
 * Gives a test a loopback web server, https when a set of certificates is passed in and plain http
 * when it is not. The certificates are made first by running openssl, and the server puts the leaf
 * certificate and its key into its TLS configuration; a client has to be given the authority
 * certificate to accept them. Requests are handled in Qt slots, so the thread that built the
 * server must run an event loop. The tables are looked up when a request arrives, so a test can
 * fill or change them between requests.
 */
#pragma once
// An https server of the test's own on 127.0.0.1: a certificate authority and
// a server certificate made with openssl in a temporary folder at test time,
// documents served from a table, and the paths asked recorded.
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace kestovar::testing {

class TestCertificates {
public:
    TestCertificates() {
        const QString dir = QString::fromStdString(folder_.path().string());
        {
            // The inner block destroys the file object, which flushes and closes it, before
            // openssl is asked to read it.
            QFile extensions(dir + "/server.ext");
            extensions.open(QIODevice::WriteOnly);
            extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
        }
        // The self-signed authority comes first, since its key signs the server certificate below.
        // With -nodes the keys are written without a passphrase, so openssl does not stop to ask
        // for one.
        runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", dir + "/ca.key", "-out", dir + "/ca.pem", "-days", "2", "-subj",
                    "/CN=Kestovar Test Authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"});
        runOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    dir + "/server.key", "-out", dir + "/server.csr", "-subj", "/CN=localhost"});
        // The extensions are passed here because they are not part of the signing request. Without
        // the subjectAltName a client that checks host names would not match localhost or
        // 127.0.0.1.
        runOpenssl({"x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
                    "-CAcreateserial", "-out", dir + "/server.pem", "-days", "2", "-extfile", dir + "/server.ext"});
        // A file that does not parse gives an empty list, and value(0) then gives a null
        // certificate, which the check at the end of the constructor turns into an exception.
        authority = QSslCertificate::fromPath(dir + "/ca.pem").value(0);
        server = QSslCertificate::fromPath(dir + "/server.pem").value(0);
        QFile keyFile(dir + "/server.key");
        keyFile.open(QIODevice::ReadOnly);
        key = QSslKey(keyFile.readAll(), QSsl::Ec);
        if (authority.isNull() || server.isNull() || key.isNull())
            throw std::runtime_error("the test certificates did not come out");
    }
    QSslCertificate authority;
    QSslCertificate server;
    QSslKey key;

private:
    // Blocks for up to a minute per call. A program that cannot be started also ends here, because
    // waitForFinished then returns false.
    static void runOpenssl(const QStringList& arguments) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), arguments);
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            throw std::runtime_error("openssl failed: " + openssl.readAllStandardError().toStdString());
    }
    TempDir folder_;
};

// Answers each request with the document at its path (404 otherwise) and closes the connection.
class DocumentServer {
public:
    // With certificates: https; without: plain http.
    explicit DocumentServer(const TestCertificates* certificates) {
        if (certificates) {
            // Held by its own type until configured, because QTcpServer has no
            // setSslConfiguration.
            auto* tls = new QSslServer;
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(certificates->server);
            configuration.setPrivateKey(certificates->key);
            tls->setSslConfiguration(configuration);
            server_.reset(tls);
        } else {
            server_ = std::make_unique<QTcpServer>();
        }
        // On a QSslServer a connection joins the pending queue after its handshake, so serve()
        // gets sockets that are ready for plain reads and writes. The loop empties the queue, as
        // several connections may be waiting.
        QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, server_.get(), [this] {
            while (QTcpSocket* socket = server_->nextPendingConnection()) serve(socket);
        });
        // Port 0 lets the system choose a free port, so servers of parallel runs do not collide;
        // address() reads the chosen one back.
        if (!server_->listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("the test server cannot listen");
    }
    std::string address(const std::string& scheme, const std::string& path) const {
        return scheme + "://localhost:" + std::to_string(server_->serverPort()) + path;
    }

    std::map<std::string, QByteArray> documents;
    std::map<std::string, std::string> redirects;  // path to the address it moves to
    std::vector<std::string> requests;

private:
    void serve(QTcpSocket* socket) {
        // Shared with the slot below so that the bytes survive between its calls: a request may
        // come in several pieces.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n")) return;
            // "GET /feed.xml HTTP/1.1" splits into three parts and part 1 is "/feed.xml". A line
            // without spaces gives an empty path, which is recorded like any other.
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const std::string path = requestLine.value(1).toStdString();
            requests.push_back(path);
            // Redirects are looked up before documents, so a path in both tables moves.
            if (const auto moved = redirects.find(path); moved != redirects.end()) {
                socket->write("HTTP/1.1 302 Found\r\nLocation: " + QByteArray::fromStdString(moved->second) +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
                return;
            }
            const auto found = documents.find(path);
            const QByteArray body = found == documents.end() ? QByteArray("not here") : found->second;
            const QByteArray status = found == documents.end() ? "404 Not Found" : "200 OK";
            socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/xml\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            // Pending bytes are still written before the socket closes; disconnected then deletes
            // it.
            socket->disconnectFromHost();
        });
    }
    // Declared last and so destroyed first, while the tables its slots use still exist.
    std::unique_ptr<QTcpServer> server_;
};

}  // namespace kestovar::testing

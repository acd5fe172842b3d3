/*
 * Answers introspection calls on the control object with an XML text that is put together once, in
 * the constructor. The part for our own interface is generated from ControlAdaptor's meta-object,
 * so it follows that class without further work, while the standard interfaces are written out by
 * hand. Introspect hands out the stored text after checking the caller.
 */
#include "controldescriptionadaptor.h"

#include "controladaptor.h"
#include "controlprotocol.h"
#include "controlservice.h"

#include <QDBusConnection>

// The generator behind the bus library's own introspection (and qdbuscpp2xml), so that what we
// describe is what the adaptor offers.
Q_DBUS_EXPORT QString qDBusGenerateMetaObjectXml(QString interface, const QMetaObject* mo,
                                                 const QMetaObject* base, int flags);

namespace tw {

namespace {

// A fragment that goes inside the node element, after the generated interface. The Properties part
// has to agree with the slots of ControlPropertiesAdaptor, since nothing derives one from the
// other.
const char* const standardInterfaces = R"(  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Set">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="in"/>
    </method>
    <method name="GetAll">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="values" type="a{sv}" direction="out"/>
    </method>
    <signal name="PropertiesChanged">
      <arg name="interface_name" type="s" direction="out"/>
      <arg name="changed_properties" type="a{sv}" direction="out"/>
      <arg name="invalidated_properties" type="as" direction="out"/>
    </signal>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect">
      <arg name="xml_data" type="s" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Peer">
    <method name="Ping"/>
    <method name="GetMachineId">
      <arg name="machine_uuid" type="s" direction="out"/>
    </method>
  </interface>
)";

} // namespace

ControlDescriptionAdaptor::ControlDescriptionAdaptor(ControlService& service)
    : QDBusAbstractAdaptor(&service), service_(service) {
    // Built from compile-time meta-objects, so the text cannot go stale while the program runs.
    // Passing QDBusAbstractAdaptor as the base leaves inherited members such as deleteLater out of
    // the description.
    xml_ = QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object "
                          "Introspection 1.0//EN\"\n"
                          "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
                          "<node>\n") +
           qDBusGenerateMetaObjectXml(control::interfaceName, &ControlAdaptor::staticMetaObject,
                                      &QDBusAbstractAdaptor::staticMetaObject,
                                      QDBusConnection::ExportAllContents) +
           QString::fromLatin1(standardInterfaces) + QStringLiteral("</node>\n");
}

// QtDBus exports a slot under its C++ name, so the capital letter is part of the protocol.
QString ControlDescriptionAdaptor::Introspect() {
    if (!service_.callerAllowed())
        return {};
    return xml_;
}

} // namespace tw

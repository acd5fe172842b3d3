#include "controldescriptionadaptor.h"

#include "controlobject.h"

#include <QMetaClassInfo>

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

ControlDescriptionAdaptor::ControlDescriptionAdaptor(const QDBusAbstractAdaptor& interface,
                                                     ControlObject& object)
    : QDBusAbstractAdaptor(&object), object_(object) {
    // The generated adaptor carries the interface's XML, as the bus library's own description
    // would give it.
    const QMetaObject* meta = interface.metaObject();
    const char* description =
        meta->classInfo(meta->indexOfClassInfo("D-Bus Introspection")).value();
    xml_ = QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object "
                          "Introspection 1.0//EN\"\n"
                          "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
                          "<node>\n") +
           QString::fromUtf8(description) + QString::fromLatin1(standardInterfaces) +
           QStringLiteral("</node>\n");
}

QString ControlDescriptionAdaptor::Introspect() {
    if (!object_.callerAllowed())
        return {};
    return xml_;
}

} // namespace tw

#include "qt/models/clientmodel.h"

#include "interfaces/node.h"
#include "kernel/notifications.h"

ClientModel::ClientModel(interfaces::Node& node, OptionsModel* options_model, QObject* parent)
    : QObject(parent), m_node{node}, m_options_model{options_model}
{}

ClientModel::~ClientModel()
{
    stop();
}

void ClientModel::stop() {}
